#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include <wrenfeather/Platform/Error.h>

// The library's error domains.
inline constexpr const char* WFErrorDomainNetwork = "com.wrenfeather.sdk.network";
inline constexpr const char* WFErrorDomainTag = "com.wrenfeather.sdk.tag";
inline constexpr const char* WFErrorDomainInbox = "com.wrenfeather.sdk.inbox";
inline constexpr const char* WFErrorDomainInterstitial = "com.wrenfeather.sdk.interstitial";
inline constexpr const char* WFErrorDomainDeviceRegistration =
    "com.wrenfeather.sdk.deviceregistration";

// The platform's key for the description inside an error's extra entries.
inline constexpr const char* WFLocalizedDescriptionKey = "NSLocalizedDescription";

// Factory of the library's error values (plain wrenfeather::platform::Error). Stateless; any
// thread.
class WFError {
 public:
  static wrenfeather::platform::ErrorPtr errorWithDomain(const std::string& domain, long code,
                                                         const std::string& description);
  // The extra entries are taken first; `description` then replaces any description entry among
  // them (the result keeps the description apart, never inside userInfo). A userInfo that is not
  // an object adds nothing.
  static wrenfeather::platform::ErrorPtr errorWithDomain(const std::string& domain, long code,
                                                         const std::string& description,
                                                         const nlohmann::json& userInfo);
  // The common builder of both.
  static wrenfeather::platform::ErrorPtr initWithDomain(const std::string& domain, long code,
                                                        const std::string& description,
                                                        const nlohmann::json& userInfo);
};
