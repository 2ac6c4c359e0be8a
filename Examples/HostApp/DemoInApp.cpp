// Scene: a local notification whose text the service picks shortly before it fires, opened by
// the user; then the App Open interstitial, shown and dismissed.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <wrenfeather/Modules/Interstitial/WFInterstitialPlacement.h>
#include <wrenfeather/Modules/Interstitial/WFInterstitialViewController.h>
#include <wrenfeather/Platform/Clock.h>
#include <wrenfeather/Platform/NotificationCenter.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/Simulated/SimWebView.h>
#include <wrenfeather/Platform/ViewController.h>
#include <wrenfeather/Wrenfeather.h>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Core/Settings/WFSettings.h"
#include "Core/Wrenfeather+Internals.h"
#include "DemoScenes.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "ServiceStandIn.h"

namespace {

std::optional<wrenfeather::platform::LocalNotification> pendingWithIdentity(
    const wrenfeather::platform::SimApplication& application, std::uint64_t identity) {
  for (const auto& notification : application.pendingLocalNotifications()) {
    if (notification.identity == identity) return notification;
  }
  return std::nullopt;
}

// Both answers must be in place before play runs: the first serves the text picked for the
// notification, the second the interstitial.
void script(ServiceStandIn& standIn) {
  StandInAnswer split;
  split.body =
      nlohmann::json{
          {"campaignid", "7"},
          {"splitid", "B"},
          {"templateid", "3"},
          {"phash", "demo-split"},
          {"messagetext", wf_percentEncodeURIComponent("Your basket misses you: 10% off today")}}
          .dump();
  standIn.script("POST", "/message/analytics", split);

  // The page is percent-encoded twice: once as the html value, then again when the whole dumped
  // object becomes messagecontent. A "<" is first "%3C" and then "%253C", so a reader has to
  // decode, parse the JSON and decode html again, in that order.
  const nlohmann::json content = {{"html", wf_percentEncodeURIComponent("<h1>Welcome back</h1>")},
                                  {"theme", "light"}};
  StandInAnswer interstitial;
  interstitial.body =
      nlohmann::json{{"message",
                      {{"phash", "demo-app-open"},
                       {"messagecontent", wf_percentEncodeURIComponent(content.dump())}}}}
          .dump();
  // The placement name is matched in its encoded form, with "%20" for the space.
  standIn.script("POST", ".*/interstitial/App%20Open", interstitial);
}

void play(DemoContext& demo) {
  auto& application = *demo.application;

  demo.step("a local notification for in ten minutes; the service picks its text later");
  // As if the user had allowed notifications when the application registered for them.
  WFFacadeInternals().settings()->setNotificationSettings(WFUserNotificationSettings(
      WFAuthorisationStatusAuthorised, WFNotificationSettingEnabled, WFNotificationSettingEnabled,
      WFNotificationSettingEnabled, WFNotificationSettingEnabled, WFNotificationSettingEnabled,
      WFNotificationSettingEnabled, WFNotificationSettingEnabled, WFAlertStyleBanner));
  const double fireDate = wrenfeather::platform::Clock::shared()->now() + 600.0;
  const auto notification = Wrenfeather::scheduleLocalNotification(
      std::string("Come back soon"), 1, std::string("spring-campaign"), fireDate,
      nlohmann::json{{"screen", "basket"}}, std::string("Open"));
  if (!notification) {
    demo.say("not scheduled: notifications would not be visible");
    return;
  }
  demo.say("scheduled with the text \"" + notification->alertBody.value_or("") +
           "\"; a first pass in 5 s plans the next one 60 s before it fires");
  demo.spend(5.0);

  demo.step("540 s later the pass fetches the message the service chose");
  demo.spend(540.0);
  if (auto copy = pendingWithIdentity(application, notification->identity)) {
    demo.say("rescheduled with \"" + copy->alertBody.value_or("") + "\", phash " +
             (copy->userInfo.contains("p") ? copy->userInfo["p"].get<std::string>() : "(none)"));
  }

  demo.step("the user leaves; the notification fires in the background and is opened");
  application.enterBackground();
  demo.spend(60.0);
  const auto delivered = application.deliveredLocalNotifications();
  if (delivered.empty()) {
    demo.say("nothing fired");
    return;
  }
  application.enterForeground();  // inactive: opened from the notification
  Wrenfeather::applicationDidReceiveLocalNotification(demo.application, delivered.back());
  demo.say("opened \"" + delivered.back().alertBody.value_or("") +
           "\"; stored phash: " + Wrenfeather::phash().value_or("(none)"));
  application.becomeActive();
  demo.spend(1.0);

  demo.step("the App Open interstitial, shown over the key window and dismissed");
  auto root = std::make_shared<wrenfeather::platform::ViewController>();
  application.setKeyWindowRootViewController(root);
  auto controller = std::make_shared<DemoInterstitial>();
  bool done = false;
  Wrenfeather::presentInterstitialWithPlacement(
      WFInterstitialPlacementAppOpen, controller, true,
      [&](bool presented, wrenfeather::platform::ErrorPtr error) {
        demo.say(std::string("presented: ") + (presented ? "yes" : "no") +
                 (error ? ", error: " + error->description : ""));
        done = true;
      });
  demo.waitFor([&] { return done; });
  demo.say(
      "on screen: " + std::string(root->presentedViewController() == controller ? "yes" : "no") +
      "; phash " + controller->phash().value_or("(none)") + "; the web view loaded " +
      controller->simWebView()->lastHTML().value_or("nothing"));
  controller->dismissViewControllerAnimated(true);
  wrenfeather::platform::NotificationCenter::defaultCenter()->post(
      WFNotificationInterstitialWasDismissed);
  demo.spend(1.0);
  demo.say("dismissed; the next interstitial may show");
}

// Built during static initialisation, so the scene is handed over with no call from this file.
const DemoSceneRegistration registration{"in-app", 40, script, play};

}  // namespace
