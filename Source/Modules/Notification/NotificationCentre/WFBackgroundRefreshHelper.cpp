/*
 * Maps the application's background-refresh status to a notification setting, locking the weak
 * application pointer for the length of each call, so that an application already gone reads as
 * unknown and not as disabled.
 */
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"

#include <utility>

#include "Platform/Application.h"

WFBackgroundRefreshHelper::WFBackgroundRefreshHelper(
    std::weak_ptr<wrenfeather::platform::Application> application)
    : application_(std::move(application)) {}

WFNotificationSetting WFBackgroundRefreshHelper::getUIKitBackgroundRefreshSetting() const {
  const auto application = application_.lock();
  if (!application) return WFNotificationSettingUnknown;
  switch (application->backgroundRefreshStatus()) {
    case 0:
      return WFNotificationSettingNotSupported;
    case 1:
      return WFNotificationSettingDisabled;
    case 2:
      return WFNotificationSettingEnabled;
    default:
      return WFNotificationSettingUnknown;
  }
}
