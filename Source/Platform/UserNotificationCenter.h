#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wrenfeather/Platform/Error.h>
#include <wrenfeather/Platform/NotificationCategory.h>

namespace wrenfeather::platform {

// The notification settings as the platform reports them, from platform version 10. Values are
// the platform's own integers and are not range-checked: a newer platform may report more.
//   authorizationStatus: 0 not determined, 1 denied, 2 authorised, 3 provisional (12+).
//   the six settings: 0 not supported, 1 disabled, 2 enabled.
//   alertStyle: 0 none, 1 banner, 2 alert.
struct UserNotificationSettingsValues {
  long authorizationStatus = 0;
  long soundSetting = 0;
  long badgeSetting = 0;
  long alertSetting = 0;
  long notificationCenterSetting = 0;
  long lockScreenSetting = 0;
  long carPlaySetting = 0;
  long alertStyle = 0;
};

// The platform's user-notification centre (platform version 10 and later): authorisation,
// current settings and notification categories.
//
// Thread-safe. Every callback runs on the centre's own callback queue, never inline from the call
// that asked, and is called exactly once.
class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;

  // Options: 1 badge, 2 sound, 4 alert, 8 car display, 32 the application provides its own
  // settings screen, 64 provisional (12+). The platform prompts the user when it has not asked
  // before; `completion` receives whether notifications were granted and an error or null.
  virtual void requestAuthorization(
      std::uint64_t options, std::function<void(bool granted, ErrorPtr error)> completion) = 0;
  virtual void getNotificationSettings(
      std::function<void(UserNotificationSettingsValues settings)> completion) = 0;
  virtual void getNotificationCategories(
      std::function<void(std::vector<NotificationCategory> categories)> completion) = 0;
  // Replaces the registered categories.
  virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;

  // The current centre: a SimUserNotificationCenter unless the host installed another.
  static std::shared_ptr<UserNotificationCenter> current();
  static void setCurrent(std::shared_ptr<UserNotificationCenter> center);
};

}  // namespace wrenfeather::platform
