/*
 * Computes how long a local notification has until it fires, and renders its fields as text
 * through wf_description.
 */
#include "Categories/NSObject+WFDescription.h"
#include "Categories/UILocalNotification+Helper.h"
#include "Platform/Clock.h"

namespace wrenfeather {

double timeToFire(const platform::LocalNotification& notification) {
  // Zero is also the result at the exact fire time, so check fireDate to tell the two apart.
  if (!notification.fireDate) return 0.0;
  return *notification.fireDate - platform::Clock::shared()->now();
}

std::string describeLocalNotification(const platform::LocalNotification& notification) {
  // An unset field becomes JSON null, so its key still shows in the output.
  auto optional = [](const auto& value) -> nlohmann::json {
    if (!value) return nullptr;
    return *value;
  };
  const nlohmann::json fields = {
      {"identity", notification.identity},
      {"fireDate", optional(notification.fireDate)},
      {"timeZone", optional(notification.timeZone)},
      {"alertBody", optional(notification.alertBody)},
      {"alertAction", optional(notification.alertAction)},
      {"soundName", optional(notification.soundName)},
      {"applicationIconBadgeNumber", notification.applicationIconBadgeNumber},
      {"userInfo", notification.userInfo},
  };
  // The value is an object, so this takes the JSON dump path, with keys in alphabetical order.
  return wf_description(fields);
}

}  // namespace wrenfeather
