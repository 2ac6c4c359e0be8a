#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "Platform/Clock.h"

namespace wrenfeather::platform {
namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

double systemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

TEST(ClockTest, SharedIsTheSystemClockUntilReplacedAndAgainWhenReset) {
  const double before = systemNow();
  const double now = Clock::shared()->now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, systemNow());
  EXPECT_NE(now, std::floor(now)) << "seconds carry their fraction";  // 1 in 10^6 flake chance

  auto manual = std::make_shared<ManualClock>(1234.5);
  Clock::setShared(manual);
  EXPECT_EQ(Clock::shared(), manual);
  EXPECT_EQ(Clock::shared()->now(), 1234.5);

  Clock::setShared(nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<ManualClock>(Clock::shared()), nullptr);
  EXPECT_GE(Clock::shared()->now(), before);
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  struct Step {
    const char* what;
    void (*apply)(ManualClock&);
    double expected;
  };
  const Step steps[] = {
      {"start", [](ManualClock&) {}, 100.0},
      {"advance", [](ManualClock& c) { c.advance(2.5); }, 102.5},
      {"advance by zero", [](ManualClock& c) { c.advance(0); }, 102.5},
      {"advance backwards is ignored", [](ManualClock& c) { c.advance(-10); }, 102.5},
      {"advance by NaN is ignored", [](ManualClock& c) { c.advance(std::nan("")); }, 102.5},
      {"setNow may go back", [](ManualClock& c) { c.setNow(50); }, 50.0},
      {"setNow NaN is ignored", [](ManualClock& c) { c.setNow(std::nan("")); }, 50.0},
  };
  ManualClock clock(100.0);
  for (const Step& step : steps) {
    step.apply(clock);
    EXPECT_EQ(clock.now(), step.expected) << step.what;
  }
}

// Waits on a ManualClock from another thread; the clock's own wake-up must end timed waits.
class ManualWait {
 public:
  ManualWait(ManualClock& clock, double deadline) {
    thread_ = std::thread([this, &clock, deadline] {
      std::unique_lock<std::mutex> lock(mutex_);
      result_ = clock.waitUntil(lock, cv_, deadline, [this] { return ready_; });
    });
  }
  void makeReady() {
    std::lock_guard<std::mutex> guard(mutex_);
    ready_ = true;
    cv_.notify_all();
  }
  bool join() {
    thread_.join();
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool result_ = false;
  std::thread thread_;
};

TEST(ClockTest, ManualTimedWaitEndsWhenTheClockPassesItsDeadline) {
  struct Case {
    const char* what;
    double advanceBy;  // after the wait began
    bool makeReadyAfter;
    bool expected;
  };
  const Case cases[] = {
      {"deadline reached", 5.0, false, false},
      {"deadline passed", 50.0, false, false},
      {"short of the deadline, then ready", 4.999, true, true},
  };
  for (const Case& c : cases) {
    ManualClock clock(0);
    ManualWait wait(clock, 5.0);
    ASSERT_TRUE(clock.waitForWaiters(1)) << c.what;
    clock.advance(c.advanceBy);
    if (c.makeReadyAfter) wait.makeReady();
    EXPECT_EQ(wait.join(), c.expected) << c.what;
  }
}

TEST(ClockTest, ManualWaitsEndInDeadlineOrderAsTheClockAdvances) {
  ManualClock clock(0);
  ManualWait early(clock, 1.0);
  ManualWait late(clock, 2.0);
  ASSERT_TRUE(clock.waitForWaiters(2));
  clock.advance(1.0);
  EXPECT_FALSE(early.join());
  // The late wait is still running: readiness, not time, ends it.
  late.makeReady();
  EXPECT_TRUE(late.join());
}

TEST(ClockTest, WaitsWithoutDeadlineEndOnlyWhenReady) {
  ManualClock clock(0);
  ManualWait wait(clock, kForever);
  clock.advance(1e9);
  wait.makeReady();
  EXPECT_TRUE(wait.join());
}

TEST(ClockTest, WaitReturnsAtOnceWhenReadyOrPastItsDeadline) {
  ManualClock manual(10);
  auto system = Clock::shared();
  for (Clock* clock : {static_cast<Clock*>(&manual), system.get()}) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(clock->waitUntil(lock, cv, kForever, [] { return true; }));
    EXPECT_FALSE(clock->waitUntil(lock, cv, clock->now() - 1, [] { return false; }));
    EXPECT_TRUE(lock.owns_lock());
  }
}

// A timed wait on a ManualClock has no real-time slack: only the clock's move wakes it. Moving
// the clock at once, while the waiter may be anywhere between its look at the clock and its
// wait, must still end every wait; a lost wake-up would hang here until the real-time guard.
TEST(ClockTest, AdvanceWakesTimedWaitsWithoutRealTimeSlack) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    ManualClock clock(0);
    std::mutex mutex;
    std::condition_variable cv;
    std::promise<bool> result;
    auto ended = result.get_future();
    std::thread waiter([&] {
      std::unique_lock<std::mutex> lock(mutex);
      result.set_value(clock.waitUntil(lock, cv, 1.0, [] { return false; }));
    });
    if (round % 2) {
      ASSERT_TRUE(clock.waitForWaiters(1));
    }
    clock.advance(1.0);
    const bool woke = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woke) {
      // Let the thread go before failing, so the test ends rather than hangs.
      clock.advance(1.0);
      cv.notify_all();
    }
    waiter.join();
    ASSERT_TRUE(woke) << "round " << round << ": the move of the clock did not end the wait";
    EXPECT_FALSE(ended.get());
  }
}

}  // namespace
}  // namespace wrenfeather::platform
