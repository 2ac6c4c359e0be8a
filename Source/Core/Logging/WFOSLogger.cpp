/*
 * Sends log messages to the unified log with a type chosen from their level. The constructor
 * refuses to create the sink on an unsupported system, so logMessage does no version check of its
 * own.
 */
#include "Core/Logging/WFOSLogger.h"

#include "Core/Logging/WFNSLogger.h"
#include "Core/WFException.h"
#include "Platform/Device.h"
#include "Platform/SystemLog.h"

WFOSLogger::WFOSLogger() : subsystem_(kSubsystem), category_(kCategory) {
  const auto device = wrenfeather::platform::Device::current();
  // An unknown device counts as unsupported and raises too.
  if (!device || !device->systemVersionAtLeast(10)) {
    WFRaise("WFOSLogger Usage Exception",
            "Attempting to use the WFOSLogger class on an iOS version that does not support "
            "os_log()");
  }
}

void WFOSLogger::logMessage(const std::string& message,
                            const std::optional<nlohmann::json>& payload, WFLogLevel level) {
  // Left unset because each case that reaches unifiedLog assigns it and the default case returns
  // first.
  wrenfeather::platform::LogType type;
  switch (level) {
    case WFLogLevelError:
      type = wrenfeather::platform::LogType::Error;
      break;
    case WFLogLevelWarn:
      type = wrenfeather::platform::LogType::Default;
      break;
    case WFLogLevelInfo:
      type = wrenfeather::platform::LogType::Info;
      break;
    case WFLogLevelDebug:
      type = wrenfeather::platform::LogType::Debug;
      break;
    default:
      return;
  }
  if (auto log = wrenfeather::platform::SystemLog::shared()) {
    // No level name is added to the text; the type carries it.
    log->unifiedLog(type, subsystem_, category_, WFNSLogger::textWithPayload(message, payload));
  }
}
