/*
 * Maps platform statuses by their numbers and filters options with a bit mask, so a status or
 * option this version does not know falls away.
 */
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS10To11.h"

namespace {
// Badge, sound, alert and car display.
constexpr std::uint64_t kSupportedOptions = 15;
}  // namespace

WFAuthorisationStatus WFAuthorisationHelper_iOS10To11::UNAuthStatusToWFAuthStatus(
    long status) const {
  switch (status) {
    case 1:
      return WFAuthorisationStatusDenied;
    case 2:
      return WFAuthorisationStatusAuthorised;
    default:
      return WFAuthorisationStatusNotDetermined;
  }
}

std::uint64_t WFAuthorisationHelper_iOS10To11::WFAuthOptionsToUNAuthOptions(
    WFAuthorisationOptions options) const {
  // Keeps the lowest four bits: 68 (64 + 4) becomes 4.
  return options & kSupportedOptions;
}

bool WFAuthorisationHelper_iOS10To11::isProvisionalAuthorisationSupported() const { return false; }
