#pragma once

#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper.h"

// Platform version 12 and later: provisional authorisation, and the own-settings-screen option.
class WFAuthorisationHelper_iOS12Plus final : public WFAuthorisationHelper {
 public:
  WFAuthorisationStatus UNAuthStatusToWFAuthStatus(long status) const override;
  std::uint64_t WFAuthOptionsToUNAuthOptions(WFAuthorisationOptions options) const override;
  bool isProvisionalAuthorisationSupported() const override;
};
