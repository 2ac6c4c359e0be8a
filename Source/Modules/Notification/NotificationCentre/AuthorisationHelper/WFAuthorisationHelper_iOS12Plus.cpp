/*
 * Maps platform statuses by their numbers, provisional included, and filters options with a bit
 * mask; an unlisted status reads as not determined.
 */
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS12Plus.h"

namespace {
// Badge, sound, alert, car display, own settings screen and provisional; never bit 16.
constexpr std::uint64_t kSupportedOptions = 111;
}  // namespace

WFAuthorisationStatus WFAuthorisationHelper_iOS12Plus::UNAuthStatusToWFAuthStatus(
    long status) const {
  switch (status) {
    case 1:
      return WFAuthorisationStatusDenied;
    case 2:
      return WFAuthorisationStatusAuthorised;
    case 3:
      return WFAuthorisationStatusProvisional;
    default:
      return WFAuthorisationStatusNotDetermined;
  }
}

std::uint64_t WFAuthorisationHelper_iOS12Plus::WFAuthOptionsToUNAuthOptions(
    WFAuthorisationOptions options) const {
  // 111 is 64 + 32 + 8 + 4 + 2 + 1, so 20 (16 + 4) becomes 4.
  return options & kSupportedOptions;
}

bool WFAuthorisationHelper_iOS12Plus::isProvisionalAuthorisationSupported() const { return true; }
