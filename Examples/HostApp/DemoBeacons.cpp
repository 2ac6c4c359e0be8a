// Demo scene: beacons. The service's configuration holds one beacon rule, for messages and data:
// the library monitors its region; the device walks into it, the platform ranges the store's
// beacons once a second for 30 seconds and the device walks out. The library reports the entry,
// a summary of the 30 rangings and the exit, and shows the message the service returns for the
// closest beacon at once as a local notification.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <wrenfeather/Platform/LocationManager.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/Simulated/SimLocationManager.h>

#include "DemoScenes.h"
#include "ServiceStandIn.h"

namespace {

constexpr const char* kDemoAppKey = "demoAppKey0123456789abcdefABCDEF";
constexpr const char* kStoreUUID = "B9407F30-F5F8-466E-AFF9-25556B57FE6D";
// The rule's region is identified by the rule's own values.
const std::string kRegionIdentifier = std::string(kStoreUUID) + "_1_*";

void script(ServiceStandIn& standIn) {
  // The configuration enables beacons beside the geofences of the location scene.
  ServiceStandIn::Answer configuration;
  configuration.body = nlohmann::json{{"services", {{"geo_regions", true}, {"beacon", true}}},
                                      {"configs",
                                       {{"geo_regions", {{"geo_mode", 2}}},
                                        {"beacon",
                                         {{"auto_beacon_notify", true},
                                          {"cooloff_period_minutes", 10},
                                          {"beacon_data",
                                           {{{"beacon_type", "ibeacon"},
                                             {"uuid", kStoreUUID},
                                             {"major", "1"},
                                             {"minor", "*"},
                                             {"type", "message;data"},
                                             {"priority", 1},
                                             {"alert_range", "near"},
                                             {"message_count", 1},
                                             {"time_period", 24},
                                             {"default_message", "Welcome to the store"}}}}}}}}}
                           .dump();
  standIn.script("GET", "/config/application/ios/.*", configuration);

  ServiceStandIn::Answer content;
  content.body = nlohmann::json{{"message",
                                 {{"appkey", kDemoAppKey},
                                  {"pushtext", "Two%20coffees%20for%20one%20at%20the%20counter"},
                                  {"phash", "phash-beacon-counter"}}}}
                     .dump();
  standIn.script("POST", ".*/ibeacon", content);
}

wrenfeather::platform::Beacon storeBeacon(std::uint16_t minor,
                                          wrenfeather::platform::Proximity proximity,
                                          double accuracy) {
  wrenfeather::platform::Beacon beacon;
  beacon.proximityUUID = kStoreUUID;
  beacon.major = 1;
  beacon.minor = minor;
  beacon.proximity = proximity;
  beacon.accuracy = accuracy;
  beacon.rssi = -60;
  return beacon;
}

void play(DemoContext& demo) {
  demo.step("beacons: the configuration's beacon rule is monitored");
  std::string monitored;
  for (const auto& id : wrenfeather::platform::SimLocationManager::monitoredRegionIdentifiers()) {
    monitored += (monitored.empty() ? "" : ", ") + id;
  }
  demo.say("monitored regions: " + (monitored.empty() ? std::string("(none)") : monitored));

  demo.step("the device walks into the store's beacon region");
  const auto before = demo.application->scheduledLocalNotifications().size();
  if (!wrenfeather::platform::SimLocationManager::enterRegion(kRegionIdentifier)) {
    demo.say("the beacon region is not monitored: nothing to enter");
    return;
  }
  demo.spend(1.0);

  demo.step("the store's beacons are ranged once a second for 30 seconds");
  int delivered = 0;
  for (int second = 0; second < 30; ++second) {
    // The counter beacon comes closer, the door beacon stays near.
    const double counter = 3.0 - second * 0.08;
    delivered += wrenfeather::platform::SimLocationManager::rangeBeacons(
        kRegionIdentifier, {storeBeacon(2,
                                        counter < 1.0 ? wrenfeather::platform::Proximity::Immediate
                                                      : wrenfeather::platform::Proximity::Near,
                                        counter),
                            storeBeacon(1, wrenfeather::platform::Proximity::Near, 2.5)});
    demo.spend(1.0);
  }
  demo.say("ranging results delivered: " + std::to_string(delivered));
  const auto shown = demo.application->scheduledLocalNotifications();
  for (auto i = before; i < shown.size(); ++i) {
    demo.say("local notification shown: \"" + shown[i].alertBody.value_or("") +
             "\" with user info " + shown[i].userInfo.dump());
  }
  if (shown.size() == before) demo.say("no message was shown");

  demo.step("the device walks out of the store's beacon region");
  wrenfeather::platform::SimLocationManager::exitRegion(kRegionIdentifier);
  demo.spend(1.0);
  demo.application->expireBackgroundTasks();  // the system ends the background time it granted
  demo.spend(1.0);
}

const DemoSceneRegistration registration{"beacons", 55, script, play};

}  // namespace
