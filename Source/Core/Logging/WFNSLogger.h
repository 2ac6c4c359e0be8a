#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Logging/WFLogger.h"

// Sink writing one console line (wrenfeather::platform::SystemLog::shared()->consoleLog) per
// message of levels 1 to 4: "com.wrenfeather.sdk [LEVEL]: message"; a payload is appended on its
// own line. Any other level prints nothing. Control characters of the message and the payload are
// written as visible escapes, so outside values cannot forge lines or drive a terminal.
class WFNSLogger final : public WFLogger {
 public:
  WFNSLogger() = default;

  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override;

  // The console line for `text` at `levelName`.
  static std::string formatLine(const std::string& levelName, const std::string& text);
  // The message, followed by a line break and the payload's description when a payload is given,
  // each with its control characters escaped (shared with WFOSLogger).
  static std::string textWithPayload(const std::string& message,
                                     const std::optional<nlohmann::json>& payload);
  // `text` with every control character (U+0000-U+001F, U+007F) written as an escape: "\r", "\n",
  // "\t", else "\x" and two lower-case hexadecimal digits ("\x1b"). Other bytes are kept.
  static std::string escapeControlCharacters(const std::string& text);
};
