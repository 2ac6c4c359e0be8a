#pragma once

#include <cstdint>
#include <memory>

#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"

class WFSettings;
class WFBackgroundRefreshHelper;

namespace wrenfeather::platform {
class Application;
}

// The notification-centre adapter before platform version 10, over the application's
// user-notification settings.
//
// Threads: an authorisation request is answered at once on the calling thread with "prompted";
// its registration, and every settings answer, run on the main queue. Ownership: the application
// is not owned; the settings store and the helper are.
class WFUserNotificationCentre_iOS8To9 final : public WFUserNotificationCentre {
 public:
  WFUserNotificationCentre_iOS8To9(
      std::weak_ptr<wrenfeather::platform::Application> application,
      std::shared_ptr<WFSettings> settings,
      std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper);

  // The real outcome reaches the library later, through the application's forwarded
  // user-notification-settings callback.
  void requestNotificationAuthorisation(WFAuthorisationOptions options,
                                        AuthorisationCompletion completionHandler) override;
  // Granted types read as authorised; no types fall back on the stored settings.
  void getNotificationSettingsWithCompletionHandler(SettingsCompletion completionHandler) override;
  bool isProvisionalAuthorisationSupported() const override { return false; }

  // Badge, sound and alert.
  static std::uint64_t WFAuthOptionsToUIUserNotificationType(WFAuthorisationOptions options);

  std::weak_ptr<wrenfeather::platform::Application> application() const { return application_; }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  const std::shared_ptr<WFBackgroundRefreshHelper>& backgroundRefreshHelper() const {
    return backgroundRefreshHelper_;
  }

 private:
  std::weak_ptr<wrenfeather::platform::Application> application_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper_;
};
