#pragma once

#include <memory>

#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"

class WFSettings;
class WFAuthorisationHelper;
class WFBackgroundRefreshHelper;

namespace wrenfeather::platform {
class Application;
class UserNotificationCenter;
}  // namespace wrenfeather::platform

// The notification-centre adapter from platform version 10, over the platform's user-notification
// centre, translating through an authorisation helper chosen by version.
//
// Threads: an authorisation request is answered on the platform centre's callback queue, once the
// library's category is registered; settings answers are handed to the main queue. Ownership:
// the application is not owned; the rest is. It reads neither the application nor the settings
// store.
class WFUserNotificationCentre_iOS10Plus final : public WFUserNotificationCentre {
 public:
  WFUserNotificationCentre_iOS10Plus(
      std::shared_ptr<wrenfeather::platform::UserNotificationCenter> userNotificationCentre,
      std::weak_ptr<wrenfeather::platform::Application> application,
      std::shared_ptr<WFAuthorisationHelper> authorisationHelper,
      std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper,
      std::shared_ptr<WFSettings> settings);

  void requestNotificationAuthorisation(WFAuthorisationOptions options,
                                        AuthorisationCompletion completionHandler) override;
  void getNotificationSettingsWithCompletionHandler(SettingsCompletion completionHandler) override;
  // What the helper answers.
  bool isProvisionalAuthorisationSupported() const override;

  // Platform values below 3 stay as they are; 3 and above are unknown (-1).
  static WFNotificationSetting UNNotifSettingToWFNotifSetting(long setting);
  static WFAlertStyle UNAlertStyleToWFAlertStyle(long style);

  const std::shared_ptr<wrenfeather::platform::UserNotificationCenter>& userNotificationCentre()
      const {
    return userNotificationCentre_;
  }
  std::weak_ptr<wrenfeather::platform::Application> application() const { return application_; }
  const std::shared_ptr<WFAuthorisationHelper>& authorisationHelper() const {
    return authorisationHelper_;
  }
  const std::shared_ptr<WFBackgroundRefreshHelper>& backgroundRefreshHelper() const {
    return backgroundRefreshHelper_;
  }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }

 private:
  std::shared_ptr<wrenfeather::platform::UserNotificationCenter> userNotificationCentre_;
  std::weak_ptr<wrenfeather::platform::Application> application_;
  std::shared_ptr<WFAuthorisationHelper> authorisationHelper_;
  std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper_;
  std::shared_ptr<WFSettings> settings_;
};
