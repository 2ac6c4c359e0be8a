#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Core/Logging/WFLogLevel.h>
#include <wrenfeather/Core/Logging/WFLogger.h>

namespace platform {
class Queue;
}

// The library's one logger. Filters on the caller's thread and delivers accepted messages, in
// the order they were logged, to its sinks on one serial queue ("com.wrenfeather.sdk.logger").
// Every operation is safe from any thread, including from inside a sink.
class WFLog final : public WFLogger {
 public:
  // The process-wide logger, made on first use (any thread) and never destroyed.
  static std::shared_ptr<WFLog> sharedInstance();

  // Level INFO; one built-in sink: WFOSLogger when the device's system version is at least 10.0,
  // otherwise WFNSLogger. Prefer sharedInstance(); a separate instance is for tests.
  WFLog();
  ~WFLog() override;
  WFLog(const WFLog&) = delete;
  WFLog& operator=(const WFLog&) = delete;

  // Drops the message at once when `level` is above the current level; otherwise queues it for
  // every sink and returns without waiting.
  void logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                  WFLogLevel level) override;

  WFLogLevel logLevel() const;
  // Applies to messages filtered after the call.
  void setLogLevel(WFLogLevel level);

  // Queued behind the messages already logged: a sink added now gets the messages logged after
  // the call. A null sink is ignored.
  void addLogger(std::shared_ptr<WFLogger> logger);
  // Removes every entry that is this very sink, once the messages logged before have reached it.
  void removeLogger(const std::shared_ptr<WFLogger>& logger);
  // A copy of the sink list, taken on the log queue (blocks until queued work before it is done).
  std::vector<std::shared_ptr<WFLogger>> loggers();
  // Blocks until every message logged before the call has been delivered to the sinks.
  void flush();

  // "ERROR", "WARN", "INFO", "DEBUG" for 1 to 4; "OFF" for any other value.
  static std::string logLevelToString(WFLogLevel level);
  // Exact, case-sensitive: "DEBUG" 4, "INFO" 3, "WARN" 2, "ERROR" 1, "OFF" 0; anything else or
  // nothing gives DEBUG.
  static WFLogLevel stringToLogLevel(const std::optional<std::string>& text);

  // Flushes the shared logger when it has been made; does nothing otherwise (never makes it).
  static void flushShared();

 private:
  struct Sinks;
  std::atomic<unsigned> level_;
  std::shared_ptr<Sinks> sinks_;  // touched only on queue_
  std::shared_ptr<platform::Queue> queue_;
};

// Logs through WFLog::sharedInstance().
void WFLogMessage(WFLogLevel level, const std::string& message,
                  std::optional<nlohmann::json> payload = std::nullopt);
