#pragma once

#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper.h"

// Platform versions 10 and 11: no provisional authorisation, so a provisional platform status reads
// as not determined and only badge, sound, alert and car display are passed on.
class WFAuthorisationHelper_iOS10To11 final : public WFAuthorisationHelper {
 public:
  WFAuthorisationStatus UNAuthStatusToWFAuthStatus(long status) const override;
  std::uint64_t WFAuthOptionsToUNAuthOptions(WFAuthorisationOptions options) const override;
  bool isProvisionalAuthorisationSupported() const override;
};
