#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wrenfeather/Core/Logging/WFLogLevel.h>
#include <wrenfeather/Core/Logging/WFLogger.h>

namespace wrenfeather::platform {
class Queue;
}

// The library's one logger. Filters on the caller's thread and delivers accepted messages, in
// the order they were logged, to its sinks on one serial queue ("com.wrenfeather.sdk.logger").
// Messages are handed over in batches: while lines keep coming, the queue keeps delivering
// without being woken for each one. Every operation is safe from any thread, including from
// inside a sink.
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

  // Whether a message at `level` passes the filter now. Lock-free.
  bool accepts(WFLogLevel level) const {
    return static_cast<unsigned>(level) <= level_.load(std::memory_order_relaxed);
  }
  // Queues a message that passed the filter, taking its text and payload over.
  void enqueue(WFLogLevel level, std::string message, std::optional<nlohmann::json> payload);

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
  // The shared logger without a reference-count round trip (for the logging hot path).
  static WFLog& shared();

 private:
  struct State;
  // Hands `entry` to the queue, waking it only when no delivery is under way.
  template <class Entry>
  void hand(Entry&& entry);
  // Queues the delivery that lines of the main thread left to the main queue, if still waiting.
  static void startDelivery(const std::shared_ptr<State>& state);

  std::atomic<unsigned> level_;
  std::shared_ptr<State> state_;
  std::shared_ptr<wrenfeather::platform::Queue> queue_;
};

// Whether the shared logger passes messages at `level`. A call site whose message costs something
// to make (formatting values, describing containers) asks first.
inline bool WFLogEnabled(WFLogLevel level) { return WFLog::shared().accepts(level); }

// Logs through the shared logger: `message` (any text) and at most one payload (a JSON value, an
// optional one, or std::nullopt). The level is checked before anything is copied; what passes is
// moved into the queued task when handed over as an rvalue, copied once otherwise.
template <class Message, class... Payload>
void WFLogMessage(WFLogLevel level, Message&& message, Payload&&... payload) {
  static_assert(sizeof...(Payload) <= 1, "WFLogMessage takes at most one payload");
  WFLog& log = WFLog::shared();
  if (!log.accepts(level)) return;
  log.enqueue(level, std::string(std::forward<Message>(message)),
              std::optional<nlohmann::json>(std::forward<Payload>(payload)...));
}
