#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Logging/WFLogger.h"

// Sink writing one console line (platform::SystemLog::shared()->consoleLog) per message of
// levels 1 to 4: "com.wrenfeather.sdk [LEVEL]: message"; a payload is appended on its own line.
// Any other level prints nothing.
class WFNSLogger final : public WFLogger {
 public:
  WFNSLogger() = default;

  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override;

  // The console line for `text` at `levelName`.
  static std::string formatLine(const std::string& levelName, const std::string& text);
  // The message, followed by a line break and the payload's description when a payload is given
  // (shared with WFOSLogger).
  static std::string textWithPayload(const std::string& message,
                                     const std::optional<nlohmann::json>& payload);
};
