#include "Platform/Error.h"

#include <cstring>

namespace wrenfeather::platform {

std::shared_ptr<const Error> Error::make(std::string domain, long code, std::string description,
                                         nlohmann::json userInfo) {
  auto error = std::make_shared<Error>();
  error->domain = std::move(domain);
  error->code = code;
  error->description = std::move(description);
  // Extra entries are a dictionary; anything else would break readers that index it.
  error->userInfo = userInfo.is_object() ? std::move(userInfo) : nlohmann::json::object();
  return error;
}

std::shared_ptr<const Error> Error::fromErrno(const std::string& context, int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be into `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  std::string description = context.empty() ? std::string(text) : context + ": " + text;
  return make(kPOSIXErrorDomain, err, std::move(description));
}

}  // namespace wrenfeather::platform
