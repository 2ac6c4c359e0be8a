#include "Core/Logging/WFNSLogger.h"

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Platform/SystemLog.h"

std::string WFNSLogger::formatLine(const std::string& levelName, const std::string& text) {
  return "com.wrenfeather.sdk [" + levelName + "]: " + text;
}

std::string WFNSLogger::textWithPayload(const std::string& message,
                                        const std::optional<nlohmann::json>& payload) {
  return payload ? message + "\n" + wf_description(*payload) : message;
}

void WFNSLogger::logMessage(const std::string& message,
                            const std::optional<nlohmann::json>& payload, WFLogLevel level) {
  if (level < WFLogLevelError || level > WFLogLevelDebug) return;
  if (auto log = platform::SystemLog::shared()) {
    log->consoleLog(formatLine(WFLog::logLevelToString(level), textWithPayload(message, payload)));
  }
}
