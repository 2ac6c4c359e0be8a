// Demo scene: geofences. The application declares background location, the user grants "always",
// the device reports where it is and the library fetches the geofences around it; the device
// then walks into one of them, the library reports the entry and the service's message shows at
// once as a local notification.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include <wrenfeather/Platform/LocationManager.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/Simulated/SimLocationManager.h>

#include "DemoScenes.h"
#include "ServiceStandIn.h"

namespace {

// The demo application's project key (its Info.plist "WF_App_Key").
constexpr const char* kDemoAppKey = "demoAppKey0123456789abcdefABCDEF";

void script(ServiceStandIn& standIn) {
  // The configuration the service hands out enables geofences.
  ServiceStandIn::Answer configuration;
  configuration.body = nlohmann::json{{"services", {{"geo_regions", true}}},
                                      {"configs", {{"geo_regions", {{"geo_mode", 2}}}}}}
                           .dump();
  standIn.script("GET", "/config/application/ios/.*", configuration);

  ServiceStandIn::Answer regions;
  regions.body = nlohmann::json{{"geo_regions",
                                 {{{"id", 101},
                                   {"name", "Harbour Market"},
                                   {"latitude", 53.3478},
                                   {"longitude", -6.2597},
                                   {"radius", 120},
                                   {"cobblethorne_id", "seg-harbour"}},
                                  {{"id", 102},
                                   {"name", "Station Square"},
                                   {"latitude", 53.3531},
                                   {"longitude", -6.2480},
                                   {"radius", 200},
                                   {"cobblethorne_id", "seg-station"}}}}}
                     .dump();
  standIn.script("GET", ".*/geo/regions", regions);

  ServiceStandIn::Answer content;
  content.body =
      nlohmann::json{{"message",
                      {{"appkey", kDemoAppKey},
                       {"pushtext", "Fresh%20fish%20at%20the%20Harbour%20Market%20today%21"},
                       {"phash", "phash-geo-harbour"},
                       {"messagecontent", "%7B%22offer%22%3A%22fish-10%22%7D"}}}}
          .dump();
  standIn.script("POST", ".*/geo", content);
}

void play(DemoContext& demo) {
  demo.step("location: the user has granted \"always\"");
  wrenfeather::platform::SimLocationManager::setAuthorizationStatus(
      wrenfeather::platform::AuthorizationStatus::AuthorizedAlways);
  demo.spend(0.5);

  demo.step("the device reports its position: the geofences around it are fetched");
  wrenfeather::platform::SimLocationManager::moveTo({53.3400, -6.2700});
  demo.spend(1.0);
  std::string monitored;
  for (const auto& id : wrenfeather::platform::SimLocationManager::monitoredRegionIdentifiers()) {
    monitored += (monitored.empty() ? "" : ", ") + id;
  }
  demo.say("monitored geofences: " + (monitored.empty() ? std::string("(none)") : monitored));

  demo.step("the device walks into the Harbour Market geofence");
  const auto before = demo.application->scheduledLocalNotifications().size();
  wrenfeather::platform::SimLocationManager::moveTo({53.3479, -6.2598});
  // The entry holds a background task of its own until the system ends it; the request does not.
  demo.waitFor([&] {
    return demo.application->scheduledLocalNotifications().size() > before &&
           demo.application->outstandingBackgroundTasks() <= 1;
  });
  const auto shown = demo.application->scheduledLocalNotifications();
  if (shown.size() > before) {
    demo.say("local notification shown: \"" + shown.back().alertBody.value_or("") +
             "\" with user info " + shown.back().userInfo.dump());
  } else {
    demo.say("no message was shown");
  }
  demo.application->expireBackgroundTasks();  // the system ends the entry's background time
  demo.spend(1.0);
}

const DemoSceneRegistration registration{"location", 50, script, play};

}  // namespace
