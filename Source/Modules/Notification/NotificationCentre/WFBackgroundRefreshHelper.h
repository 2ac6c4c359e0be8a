#pragma once

#include <memory>

#include "Modules/Notification/WFUserNotificationSettings.h"

namespace wrenfeather::platform {
class Application;
}

// The application's background-refresh status as the silent-push field of the notification
// settings. Any thread. Holds the application without owning it.
class WFBackgroundRefreshHelper {
 public:
  explicit WFBackgroundRefreshHelper(std::weak_ptr<wrenfeather::platform::Application> application);

  // Restricted 0 gives not supported, denied 1 disabled, available 2 enabled; any other status,
  // or no application, unknown.
  WFNotificationSetting getUIKitBackgroundRefreshSetting() const;

  std::weak_ptr<wrenfeather::platform::Application> application() const { return application_; }

 private:
  std::weak_ptr<wrenfeather::platform::Application> application_;
};
