#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFLogger.h"

// A log sink for tests that keeps every line it is handed. install() adds it to the shared log at
// DEBUG; lines() flushes the log first, so every line logged before the call is there.
class RecordingLogger final : public WFLogger {
 public:
  struct Line {
    WFLogLevel level;
    std::string message;
  };

  static std::shared_ptr<RecordingLogger> install() {
    auto logger = std::make_shared<RecordingLogger>();
    WFLog::sharedInstance()->setLogLevel(WFLogLevelDebug);
    WFLog::sharedInstance()->addLogger(logger);
    WFLog::sharedInstance()->flush();
    return logger;
  }

  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message});
  }

  std::vector<Line> lines() const {
    WFLog::sharedInstance()->flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  bool has(WFLogLevel level, const std::string& message) const {
    for (const auto& line : lines()) {
      if (line.level == level && line.message == message) return true;
    }
    return false;
  }

  // Forgets the lines delivered so far.
  void clear() {
    WFLog::sharedInstance()->flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  // Lines at `level` whose text begins with `prefix`.
  std::vector<std::string> messages(WFLogLevel level, const std::string& prefix = "") const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line.level == level && line.message.rfind(prefix, 0) == 0) found.push_back(line.message);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};
