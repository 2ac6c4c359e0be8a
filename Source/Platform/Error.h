#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace wrenfeather::platform {

// An error value handed to callbacks: domain, code, human-readable description and extra
// entries. Immutable once made; shared between threads as ErrorPtr.
struct Error {
  std::string domain;
  long code = 0;
  std::string description;  // the localized description
  nlohmann::json userInfo =
      nlohmann::json::object();  // extra entries, never holding the description

  static std::shared_ptr<const Error> make(std::string domain, long code, std::string description,
                                           nlohmann::json userInfo = nlohmann::json::object());
  // domain "NSPOSIXErrorDomain", code errno, description "<context>: strerror(errno)".
  static std::shared_ptr<const Error> fromErrno(const std::string& context, int err);
};

using ErrorPtr = std::shared_ptr<const Error>;

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// Transport errors of the HTTP port use this domain with the codes below.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr long kURLErrorCancelled = -999;
inline constexpr long kURLErrorTimedOut = -1001;
inline constexpr long kURLErrorCannotConnectToHost = -1004;
inline constexpr long kURLErrorNetworkConnectionLost = -1005;
inline constexpr long kURLErrorUnsupportedURL = -1002;
inline constexpr long kURLErrorUnknown = -1;
// Parser errors (JSON, property lists).
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr long kPropertyListReadCorruptError = 3840;

}  // namespace wrenfeather::platform
