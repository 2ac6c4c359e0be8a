#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <wrenfeather/Core/Logging/WFLogLevel.h>

// A log sink. WFLog calls its sinks only on its serial log queue, one message at a time, so a
// sink needs no lock for its own output. A sink must not throw: an exception is caught and
// dropped by the logger, and the sinks after it still get the message.
class WFLogger {
 public:
  virtual ~WFLogger() = default;
  virtual void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                          WFLogLevel level) = 0;
};
