#include "Platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Platform/SharedPort.h"

namespace platform {

namespace {

// Longest single real wait on the system clock: a wall-clock step (NTP, manual change) is noticed
// within this time.
constexpr double kSystemWaitSliceSeconds = 1.0;
// Real-time re-check period of a ManualClock wait: covers an advance() that lands between the
// waiter's check and its wait, when the notification would otherwise be lost.
constexpr auto kManualPollPeriod = std::chrono::milliseconds(2);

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
  std::atomic<double> now;
  // Guards `waiters`; held while notifying, so a waiter's condition variable stays alive until
  // the waiter has unregistered it.
  std::mutex mutex;
  std::vector<std::condition_variable*> waiters;
  std::condition_variable waitersChanged;

  explicit State(double start) : now(start) {}

  void wakeAll() {
    std::lock_guard<std::mutex> guard(mutex);
    for (std::condition_variable* cv : waiters) cv->notify_all();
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
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->waiters.push_back(&cv);
    state_->waitersChanged.notify_all();
  }
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (!(now() < deadline)) break;
    cv.wait_for(lock, kManualPollPeriod);
  }
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto& waiters = state_->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &cv));
  }
  return result;
}

bool ManualClock::waitForWaiters(std::size_t count, double realSecondsLimit) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->waitersChanged.wait_for(
      lock, std::chrono::duration<double>(realSecondsLimit > 0 ? realSecondsLimit : 0),
      [&] { return state_->waiters.size() >= count; });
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

}  // namespace platform
