#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Logging/WFLogger.h"

// Sink writing to the unified log (wrenfeather::platform::SystemLog::shared()->unifiedLog) under
// subsystem "com.wrenfeather.sdk", category "WF". Levels map to types: ERROR error, WARN default,
// INFO info, DEBUG debug; any other level writes nothing. A payload is appended on its own line.
class WFOSLogger final : public WFLogger {
 public:
  static constexpr const char* kSubsystem = "com.wrenfeather.sdk";
  static constexpr const char* kCategory = "WF";

  // Throws WFException "WFOSLogger Usage Exception" when the device's system version is below
  // 10.0 (the unified log does not exist there).
  WFOSLogger();

  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override;

 private:
  std::string subsystem_;
  std::string category_;
};
