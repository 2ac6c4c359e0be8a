#include "Core/Logging/WFLog.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Core/Logging/WFNSLogger.h"
#include "Core/Logging/WFOSLogger.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

namespace {

// Holds `mutex` for its scope, trying a few times before blocking: the logger's critical sections
// are a swap or an append, so a thread that finds the lock taken gets it within a few tries, and a
// logging thread that blocked instead would pay for a sleep and a wake-up on every such line.
class WF_SCOPED_CAPABILITY SoonLock {
 public:
  explicit SoonLock(wrenfeather::platform::Mutex& mutex) WF_ACQUIRE(mutex) : mutex_(mutex) {
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
    }
    mutex_.lock();
  }
  ~SoonLock() WF_RELEASE() { mutex_.unlock(); }
  SoonLock(const SoonLock&) = delete;
  SoonLock& operator=(const SoonLock&) = delete;

 private:
  wrenfeather::platform::Mutex& mutex_;
};

}  // namespace

struct WFLog::State {
  // What the queue delivers: a line, or a change of the sink list (kept in the same order).
  struct Entry {
    std::function<void(std::vector<std::shared_ptr<WFLogger>>&)> changeSinks;  // set: a change
    WFLogLevel level = WFLogLevelOff;
    std::string message;
    std::optional<nlohmann::json> payload;
  };

  std::vector<std::shared_ptr<WFLogger>> sinks;  // touched only on the queue

  wrenfeather::platform::Mutex mutex;
  std::vector<Entry> pending WF_GUARDED_BY(mutex);
  bool delivering WF_GUARDED_BY(mutex) = false;  // a delivery task is queued or running
  // Guarded by mutex. Until the queue's thread is first asked for, lines of the main thread
  // start their delivery from the main queue (startPending), so that a start-up call that logs
  // starts no thread; a line of another thread, a flush or the next main-queue pump starts it.
  bool queueUsed WF_GUARDED_BY(mutex) = false;
  bool startPending WF_GUARDED_BY(mutex) = false;

  // Takes over a delivery still waiting for the main queue: true when the caller is now to queue
  // it.
  bool takePendingStart() WF_REQUIRES(mutex) {
    if (!startPending) return false;
    startPending = false;
    queueUsed = true;
    return true;
  }
  // Read in a loop by the lingering delivery task: on a line of its own, so that loop does not
  // keep taking the cache line of the mutex and the list from the threads that log. Padded on
  // both sides rather than over-aligned: an over-aligned allocation costs the start-up call more
  // than the rest of the logger's making.
  char padBeforePendingCount[64] = {};
  std::atomic<std::size_t> pendingCount{0};
  char padAfterPendingCount[64 - sizeof(std::atomic<std::size_t>)] = {};
  std::weak_ptr<wrenfeather::platform::Queue> queue;
  // The list delivered last, emptied but with its room kept: it becomes the next pending list,
  // so a logging thread seldom has to grow one. Touched only on the queue.
  std::vector<Entry> spare;

  // True on the queue, or once the queue is gone (a process exit).
  bool onQueue() const {
    auto owner = queue.lock();
    return !owner || owner->isCurrent();
  }

  // Delivers what is pending now, in order. On the queue.
  void deliverPending() {
    assert(onQueue() && "logger sinks touched off the logger queue");
    std::vector<Entry> batch;
    batch.swap(spare);
    {
      SoonLock lock(mutex);
      batch.swap(pending);
      pendingCount.store(0, std::memory_order_relaxed);
    }
    deliverBatch(batch);
    batch.clear();
    if (batch.capacity() <= kSpareCapacity) spare.swap(batch);
  }

  static constexpr std::size_t kSpareCapacity = 256;  // entries; a larger list is let go

  void deliverBatch(std::vector<Entry>& batch) {
    for (auto& entry : batch) {
      if (entry.changeSinks) {
        entry.changeSinks(sinks);
        continue;
      }
      for (const auto& sink : sinks) {
        try {
          sink->logMessage(entry.message, entry.payload, entry.level);
        } catch (...) {
          // A failing sink must neither end the queue thread nor starve the sinks after it.
        }
      }
    }
  }

  // The delivery task. It stays a little after the last line (lines tend to come in runs, and a
  // caller that finds it running only appends), then ends; after a longer run it queues itself
  // again so that other tasks of the queue (flush, loggers) get their turn.
  static void deliver(const std::shared_ptr<State>& state) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLinger = std::chrono::microseconds(50);
    constexpr auto kTurn = std::chrono::milliseconds(1);
    const auto started = Clock::now();
    auto lastWork = started;
    for (;;) {
      if (state->pendingCount.load(std::memory_order_relaxed) > 0) {
        state->deliverPending();
        lastWork = Clock::now();
      } else {
        std::this_thread::yield();
      }
      const auto now = Clock::now();
      const bool lingered = now - lastWork >= kLinger;
      const bool turnOver = now - started >= kTurn;
      if (!lingered && !turnOver) continue;
      wrenfeather::platform::MutexLock lock(state->mutex);
      if (state->pending.empty()) {
        state->delivering = false;
        return;
      }
      // A line came in just now: deliver it, unless the turn is over.
      if (!turnOver) continue;
      if (auto queue = state->queue.lock()) {
        queue->async([state] { deliver(state); });
      } else {
        state->delivering = false;
      }
      return;
    }
  }
};

namespace {

std::once_flag sharedOnce;
std::shared_ptr<WFLog>* sharedLog = nullptr;  // leaked on purpose: threads may log during exit
std::atomic<bool> sharedReady{false};

std::shared_ptr<WFLogger> makePlatformSink() {
  const auto device = wrenfeather::platform::Device::current();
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
      state_(std::make_shared<State>()),
      queue_(wrenfeather::platform::Dispatch::makeSerialQueue("com.wrenfeather.sdk.logger")) {
  state_->sinks.push_back(makePlatformSink());
  state_->queue = queue_;
}

WFLog::~WFLog() = default;

void WFLog::logMessage(const std::string& message, const std::optional<nlohmann::json>& payload,
                       WFLogLevel level) {
  if (!accepts(level)) return;
  enqueue(level, message, payload);
}

template <class Entry>
void WFLog::hand(Entry&& entry) {
  bool wake = false;
  bool viaMainQueue = false;
  {
    SoonLock lock(state_->mutex);
    state_->pending.push_back(std::forward<Entry>(entry));
    state_->pendingCount.fetch_add(1, std::memory_order_relaxed);
    if (!state_->delivering) {
      state_->delivering = true;
      if (!state_->queueUsed && wrenfeather::platform::Dispatch::isMainThread()) {
        state_->startPending = true;
        viaMainQueue = true;
      } else {
        state_->queueUsed = true;
        wake = true;
      }
    } else if (!wrenfeather::platform::Dispatch::isMainThread()) {
      // Another thread does not wait for the main queue's next pump.
      wake = state_->takePendingStart();
    }
  }
  if (viaMainQueue) {
    wrenfeather::platform::Dispatch::mainQueue()->async([state = state_] { startDelivery(state); });
  }
  if (wake) queue_->async([state = state_] { State::deliver(state); });
}

void WFLog::startDelivery(const std::shared_ptr<State>& state) {
  std::shared_ptr<wrenfeather::platform::Queue> queue;
  {
    wrenfeather::platform::MutexLock lock(state->mutex);
    if (!state->takePendingStart()) return;
    queue = state->queue.lock();
    if (!queue) {
      state->delivering = false;
      return;
    }
  }
  queue->async([state] { State::deliver(state); });
}

void WFLog::enqueue(WFLogLevel level, std::string message, std::optional<nlohmann::json> payload) {
  hand(State::Entry{nullptr, level, std::move(message), std::move(payload)});
}

WFLogLevel WFLog::logLevel() const {
  return static_cast<WFLogLevel>(level_.load(std::memory_order_relaxed));
}

void WFLog::setLogLevel(WFLogLevel level) {
  level_.store(static_cast<unsigned>(level), std::memory_order_relaxed);
}

void WFLog::addLogger(std::shared_ptr<WFLogger> logger) {
  if (!logger) return;
  State::Entry entry;
  entry.changeSinks = [logger = std::move(logger)](auto& sinks) { sinks.push_back(logger); };
  hand(std::move(entry));
}

void WFLog::removeLogger(const std::shared_ptr<WFLogger>& logger) {
  if (!logger) return;
  State::Entry entry;
  entry.changeSinks = [target = logger.get()](auto& sinks) {
    std::erase_if(sinks, [target](const auto& sink) { return sink.get() == target; });
  };
  hand(std::move(entry));
}

std::vector<std::shared_ptr<WFLogger>> WFLog::loggers() {
  std::vector<std::shared_ptr<WFLogger>> copy;
  // From inside a sink the list is the one being delivered to; elsewhere, changes made before
  // the call count.
  const bool inside = queue_->isCurrent();
  startDelivery(state_);
  queue_->sync([&] {
    if (!inside) state_->deliverPending();
    copy = state_->sinks;
  });
  return copy;
}

void WFLog::flush() {
  // From inside a sink there is nothing to wait for: the queue is busy delivering.
  if (queue_->isCurrent()) return;
  startDelivery(state_);
  queue_->sync([state = state_] { state->deliverPending(); });
}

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
