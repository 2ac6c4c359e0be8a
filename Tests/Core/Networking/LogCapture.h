#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFLogger.h"

// A log sink for tests: records every line the logger delivers.
class LogCapture final : public WFLogger {
 public:
  struct Line {
    WFLogLevel level;
    std::string message;
    std::optional<nlohmann::json> payload;
  };

  // Adds a new capture to the shared logger and opens it to `level`.
  static std::shared_ptr<LogCapture> install(WFLogLevel level = WFLogLevelDebug) {
    auto capture = std::make_shared<LogCapture>();
    WFLog::sharedInstance()->setLogLevel(level);
    WFLog::sharedInstance()->addLogger(capture);
    return capture;
  }

  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message, payload});
  }

  // Every line logged so far (waits for the logger to deliver what is queued).
  std::vector<Line> lines() const {
    WFLog::sharedInstance()->flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<Line> linesAt(WFLogLevel level) const {
    std::vector<Line> selected;
    for (auto& line : lines()) {
      if (line.level == level) selected.push_back(line);
    }
    return selected;
  }

  std::vector<std::string> messagesAt(WFLogLevel level) const {
    std::vector<std::string> messages;
    for (auto& line : linesAt(level)) messages.push_back(line.message);
    return messages;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};
