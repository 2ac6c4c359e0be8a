/*
 * Turns a log message into one line of console text. logMessage drops levels it can't name, has
 * textWithPayload escape the message and payload separately, wraps the result with formatLine and
 * hands it to the shared system log. The helpers are static and keep no state, so WFOSLogger can
 * use the same text.
 */
#include "Core/Logging/WFNSLogger.h"

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Platform/SystemLog.h"

// Neither argument is escaped here, so `text` must already have passed through textWithPayload.
std::string WFNSLogger::formatLine(const std::string& levelName, const std::string& text) {
  return "com.wrenfeather.sdk [" + levelName + "]: " + text;
}

std::string WFNSLogger::escapeControlCharacters(const std::string& text) {
  // Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up out of the "< 0x20" test, where a
  // signed char would be negative.
  auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  std::size_t i = 0;
  while (i < text.size() && !isControl(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return text;  // the usual case: nothing to escape, one copy
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(text, 0, i);
  out.reserve(text.size() + 8);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!isControl(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // High half first: byte 0x1b gives '1', then 'b'.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string WFNSLogger::textWithPayload(const std::string& message,
                                        const std::optional<nlohmann::json>& payload) {
  // The one line break that stays raw is the one between the message and its payload.
  if (!payload) return escapeControlCharacters(message);
  return escapeControlCharacters(message) + "\n" +
         escapeControlCharacters(wf_description(*payload));
}

void WFNSLogger::logMessage(const std::string& message,
                            const std::optional<nlohmann::json>& payload, WFLogLevel level) {
  if (level < WFLogLevelError || level > WFLogLevelDebug) return;
  if (auto log = wrenfeather::platform::SystemLog::shared()) {
    log->consoleLog(formatLine(WFLog::logLevelToString(level), textWithPayload(message, payload)));
  }
}
