#include "Core/Logging/WFLog.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "Core/Logging/WFNSLogger.h"
#include "Core/Logging/WFOSLogger.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"

struct WFLog::Sinks {
  std::vector<std::shared_ptr<WFLogger>> list;
};

namespace {

std::once_flag sharedOnce;
std::shared_ptr<WFLog>* sharedLog = nullptr;  // leaked on purpose: threads may log during exit
std::atomic<bool> sharedReady{false};

std::shared_ptr<WFLogger> makePlatformSink() {
  const auto device = platform::Device::current();
  if (device && device->systemVersionAtLeast(10)) {
    try {
      return std::make_shared<WFOSLogger>();
    } catch (...) {
      // The version changed between the two checks; the console sink works everywhere.
    }
  }
  return std::make_shared<WFNSLogger>();
}

}  // namespace

std::shared_ptr<WFLog> WFLog::sharedInstance() {
  std::call_once(sharedOnce, [] {
    sharedLog = new std::shared_ptr<WFLog>(std::make_shared<WFLog>());
    sharedReady.store(true, std::memory_order_release);
  });
  return *sharedLog;
}

WFLog& WFLog::shared() {
  if (!sharedReady.load(std::memory_order_acquire)) sharedInstance();
  return **sharedLog;
}

void WFLog::flushShared() {
  if (sharedReady.load(std::memory_order_acquire)) (*sharedLog)->flush();
}

WFLog::WFLog()
    : level_(WFLogLevelInfo),
      sinks_(std::make_shared<Sinks>()),
      queue_(platform::Dispatch::makeSerialQueue("com.wrenfeather.sdk.logger")) {
  sinks_->list.push_back(makePlatformSink());
}

WFLog::~WFLog() = default;

void WFLog::logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                       WFLogLevel level) {
  if (!accepts(level)) return;
  enqueue(level, message, payload);
}

void WFLog::enqueue(WFLogLevel level, std::string message, std::optional<nlohmann::json> payload) {
  queue_->async(
      [sinks = sinks_, message = std::move(message), payload = std::move(payload), level] {
        for (const auto& sink : sinks->list) {
          try {
            sink->logMessage(message, payload, level);
          } catch (...) {
            // A failing sink must neither end the queue thread nor starve the sinks after it.
          }
        }
      });
}

WFLogLevel WFLog::logLevel() const {
  return static_cast<WFLogLevel>(level_.load(std::memory_order_relaxed));
}

void WFLog::setLogLevel(WFLogLevel level) {
  level_.store(static_cast<unsigned>(level), std::memory_order_relaxed);
}

void WFLog::addLogger(std::shared_ptr<WFLogger> logger) {
  if (!logger) return;
  queue_->async([sinks = sinks_, logger = std::move(logger)] { sinks->list.push_back(logger); });
}

void WFLog::removeLogger(const std::shared_ptr<WFLogger>& logger) {
  if (!logger) return;
  queue_->async([sinks = sinks_, target = logger.get()] {
    std::erase_if(sinks->list, [target](const auto& entry) { return entry.get() == target; });
  });
}

std::vector<std::shared_ptr<WFLogger>> WFLog::loggers() {
  std::vector<std::shared_ptr<WFLogger>> copy;
  queue_->sync([&] { copy = sinks_->list; });
  return copy;
}

void WFLog::flush() { queue_->barrier(); }

std::string WFLog::logLevelToString(WFLogLevel level) {
  switch (level) {
    case WFLogLevelError:
      return WF_LOG_STRING_ERROR;
    case WFLogLevelWarn:
      return WF_LOG_STRING_WARN;
    case WFLogLevelInfo:
      return WF_LOG_STRING_INFO;
    case WFLogLevelDebug:
      return WF_LOG_STRING_DEBUG;
    default:
      return WF_LOG_STRING_OFF;
  }
}

WFLogLevel WFLog::stringToLogLevel(const std::optional<std::string>& text) {
  if (!text) return WFLogLevelDebug;
  if (*text == WF_LOG_STRING_DEBUG) return WFLogLevelDebug;
  if (*text == WF_LOG_STRING_INFO) return WFLogLevelInfo;
  if (*text == WF_LOG_STRING_WARN) return WFLogLevelWarn;
  if (*text == WF_LOG_STRING_ERROR) return WFLogLevelError;
  if (*text == WF_LOG_STRING_OFF) return WFLogLevelOff;
  return WFLogLevelDebug;
}
