#pragma once

#include <cstdint>

#include "Modules/Notification/NotificationCentre/WFAuthorisationOptions.h"
#include "Modules/Notification/WFUserNotificationSettings.h"

// Translates statuses and options between the library and the platform's notification framework
// (version 10 and later), by what the platform version supports. Stateless; any thread.
class WFAuthorisationHelper {
 public:
  virtual ~WFAuthorisationHelper() = default;

  // A platform authorisation status (any integer) to the library's.
  virtual WFAuthorisationStatus UNAuthStatusToWFAuthStatus(long status) const = 0;
  // The options the platform version understands.
  virtual std::uint64_t WFAuthOptionsToUNAuthOptions(WFAuthorisationOptions options) const = 0;
  virtual bool isProvisionalAuthorisationSupported() const = 0;
};
