// Demo scene: push notifications. The platform hands over a push token, which is registered
// with the notification settings; the user opens the application from a push, whose phash goes
// out with the session start; a change in the platform's settings screen is registered again one
// second after the return to the application.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFLogger.h"
#include "DemoScenes.h"
#include "Platform/Simulated/SimApplication.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"
#include "Platform/UserNotificationCenter.h"
#include "Wrenfeather.h"

namespace {

// Counts the registrations the library starts, so the scene can wait for each.
class RegistrationWatcher final : public WFLogger {
 public:
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel) override {
    if (message.rfind("Register device token: ", 0) == 0) ++count;
  }
  std::atomic<int> count{0};
};

std::string describe(const WFUserNotificationSettings& settings) {
  return wf_description(settings.toDictionary());
}

void play(DemoContext& demo) {
  auto application = demo.application;
  auto centre = std::dynamic_pointer_cast<wrenfeather::platform::SimUserNotificationCenter>(
      wrenfeather::platform::UserNotificationCenter::current());
  auto watcher = std::make_shared<RegistrationWatcher>();
  WFLog::sharedInstance()->addLogger(watcher);
  // The user allowed alerts, sounds and badges everywhere.
  wrenfeather::platform::UserNotificationSettingsValues allowed;
  allowed.authorizationStatus = 2;
  allowed.soundSetting = allowed.badgeSetting = allowed.alertSetting = 2;
  allowed.notificationCenterSetting = allowed.lockScreenSetting = 2;
  allowed.carPlaySetting = 0;
  allowed.alertStyle = 1;
  if (centre) centre->setSettings(allowed);

  demo.step("the platform hands over the push token: registered with the notification settings");
  const std::vector<std::uint8_t> token = {0x00, 0xab, 0x10, 0x7f, 0xc3, 0x5e, 0x21, 0x90};
  bool registered = false;
  Wrenfeather::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
      application, token, [&](wrenfeather::platform::ErrorPtr error) {
        demo.say("registration finished: " + (error ? error->description : std::string("ok")));
        registered = true;
      });
  demo.waitFor([&] { return registered; });
  bool read = false;
  Wrenfeather::getNotificationSettingsWithCompletionHandler([&](WFUserNotificationSettings s) {
    demo.say("notification settings: " + describe(s) +
             (s.willNotificationsBeVisible() ? " (visible)" : " (not visible)"));
    read = true;
  });
  demo.waitFor([&] { return read; });

  demo.step("the user leaves, then opens the application from a push carrying phash \"ph-sale\"");
  application->enterBackground();
  demo.spend(1.0);
  application->enterForeground();  // inactive: being opened from the notification
  Wrenfeather::applicationDidReceiveRemoteNotification(
      application, {{"aps", {{"alert", "Half price today"}}}, {"p", "ph-sale"}});
  demo.say("stored phash: " + Wrenfeather::phash().value_or("(none)") +
           " (the session start below carries it; App Open is skipped)");
  application->becomeActive();
  demo.spend(2.0);  // the one-second settings check finds nothing changed

  demo.step("a push while the application is active: nothing stored");
  Wrenfeather::applicationDidReceiveRemoteNotification(
      application, {{"aps", {{"alert", "Flash sale"}}}, {"p", "ph-flash"}});
  demo.say("stored phash still: " + Wrenfeather::phash().value_or("(none)"));

  demo.step("the user turns alerts off in the platform's settings screen and comes back");
  application->enterBackground();
  demo.spend(1.0);
  wrenfeather::platform::UserNotificationSettingsValues quieter = allowed;
  quieter.alertSetting = 1;
  quieter.alertStyle = 0;
  if (centre) centre->setSettings(quieter);
  const int before = watcher->count.load();
  application->becomeActive();  // will-enter-foreground, then did-become-active
  demo.spend(1.0);
  demo.waitFor([&] { return watcher->count.load() > before; });
  demo.spend(1.0);
  demo.say("registered again one second after the return");

  demo.step("a background fetch with nothing changed");
  bool fetched = false;
  Wrenfeather::applicationPerformFetchWithCompletionHandler(
      application, [&](wrenfeather::platform::BackgroundFetchResult result) {
        demo.say(std::string("fetch result: ") +
                 (result == wrenfeather::platform::BackgroundFetchResult::NewData  ? "new data"
                  : result == wrenfeather::platform::BackgroundFetchResult::NoData ? "no data"
                                                                                   : "failed"));
        fetched = true;
      });
  demo.waitFor([&] { return fetched; });
  WFLog::sharedInstance()->removeLogger(watcher);
}

const DemoSceneRegistration registration{"notifications", 20, nullptr, play};

}  // namespace
