#include "Platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/NativeLock.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

namespace {

// Longest single real wait on the system clock: a wall-clock step (NTP, manual change) is noticed
// within this time.
constexpr double kSystemWaitSliceSeconds = 1.0;

class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& ready) override {
    while (!ready()) {
      if (std::isinf(deadline) && deadline > 0) {
        cv.wait(lock);
        continue;
      }
      const double remaining = deadline - now();
      if (!(remaining > 0)) return ready();
      cv.wait_for(lock,
                  std::chrono::duration<double>(std::min(remaining, kSystemWaitSliceSeconds)));
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::shared() {
  return SharedPort<Clock>::instance().get([] { return std::make_shared<SystemClock>(); });
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
  SharedPort<Clock>::instance().set(std::move(clock));
}

struct ManualClock::State {
  // One timed wait in progress: the caller's mutex and condition variable, alive while it is
  // registered, and the last time move it was woken for.
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::uint64_t wokenFor;
  };

  std::atomic<double> now;
  Mutex mutex;
  std::vector<Waiter*> waiters WF_GUARDED_BY(mutex);
  std::uint64_t moves WF_GUARDED_BY(mutex) = 0;
  std::condition_variable waitersChanged;

  explicit State(double start) : now(start) {}

  // Wakes every timed wait after the time moved. A notification is only sure to reach a waiter
  // when sent under the waiter's own mutex: otherwise it can fall between the waiter's look at
  // the clock and its wait, and be lost. The waiter holds its mutex while it registers, so its
  // mutex is taken with try_lock (never blocking while holding `mutex`) and retried until every
  // waiter registered before this move has had its notification.
  void wakeAll() {
    MutexLock guard(mutex);
    const std::uint64_t move = ++moves;
    for (;;) {
      bool pending = false;
      for (Waiter* waiter : waiters) {
        if (waiter->wokenFor >= move) continue;
        if (waiter->mutex->try_lock()) {
          waiter->wokenFor = move;
          waiter->cv->notify_all();
          waiter->mutex->unlock();
        } else {
          pending = true;  // between its checks: it sees the new time, or waits and is woken
        }
      }
      if (!pending) return;
      guard.unlock();
      std::this_thread::yield();
      guard.lock();
    }
  }
};

ManualClock::ManualClock(double start) : state_(std::make_shared<State>(start)) {}

double ManualClock::now() const { return state_->now.load(); }

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            double deadline, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (std::isinf(deadline) && deadline > 0) {
    // Time cannot end this wait: only the caller's notification can.
    while (!ready()) cv.wait(lock);
    return true;
  }
  // Registered before the first look at the clock: a move after that look wakes the wait.
  State::Waiter waiter{lock.mutex(), &cv, 0};
  {
    MutexLock guard(state_->mutex);
    waiter.wokenFor = state_->moves;
    state_->waiters.push_back(&waiter);
    state_->waitersChanged.notify_all();
  }
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (!(now() < deadline)) break;
    cv.wait(lock);  // no real-time slack: only a notification or a move of the clock ends it
  }
  {
    MutexLock guard(state_->mutex);
    auto& waiters = state_->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
  }
  return result;
}

bool ManualClock::waitForWaiters(std::size_t count, double realSecondsLimit) const {
  MutexLock guard(state_->mutex);
  NativeLock lock(state_->mutex);
  return state_->waitersChanged.wait_for(
      lock.get(), std::chrono::duration<double>(realSecondsLimit > 0 ? realSecondsLimit : 0),
      [&]() WF_REQUIRES(state_->mutex) { return state_->waiters.size() >= count; });
}

void ManualClock::advance(double seconds) {
  if (!(seconds > 0)) return;  // Time never runs backwards here; NaN is ignored too.
  state_->now.fetch_add(seconds);
  state_->wakeAll();
}

void ManualClock::setNow(double secondsSince1970) {
  if (std::isnan(secondsSince1970)) return;
  state_->now.store(secondsSince1970);
  state_->wakeAll();
}

}  // namespace wrenfeather::platform
