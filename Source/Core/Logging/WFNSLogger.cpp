#include "Core/Logging/WFNSLogger.h"

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Platform/SystemLog.h"

std::string WFNSLogger::formatLine(const std::string& levelName, const std::string& text) {
  return "com.wrenfeather.sdk [" + levelName + "]: " + text;
}

void WFNSLogger::logMessage(const std::string& message,
                            const std::optional<nlohmann::json>& payload, WFLogLevel level) {
  if (level < WFLogLevelError || level > WFLogLevelDebug) return;
  std::string text = message;
  if (payload) text += "\n" + wf_description(*payload);
  if (auto log = platform::SystemLog::shared()) {
    log->consoleLog(formatLine(WFLog::logLevelToString(level), text));
  }
}
