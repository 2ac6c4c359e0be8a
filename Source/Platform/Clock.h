#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The current date, and the one place where the library waits for time to pass. Every delay,
// time-out and timed wait in the library and the platform layer is measured on the process
// clock, so a test that installs a ManualClock never sleeps.
// Thread-safe: any thread may call any method.
class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since 1970, with fraction.
  virtual double now() const = 0;

  // Blocks the caller, holding `lock` (locked on entry and on return, released while waiting),
  // until `ready()` is true or now() >= deadline. `cv` is the caller's condition variable, which
  // the caller notifies when `ready()` may have changed; the clock also wakes it when time moves.
  // Returns ready().
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         double deadline, const std::function<bool()>& ready) = 0;

  // The process clock: the system clock unless a test or host installed another.
  static std::shared_ptr<Clock> shared();
  // REQUIRES: called before anything waits on the clock (normally first thing in a test).
  static void setShared(std::shared_ptr<Clock> clock);
};

// A clock that moves only when told. advance() wakes every timed wait and delayed task whose
// deadline has passed.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1'700'000'000.0);
  double now() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& ready) override;
  void advance(double seconds);
  void setNow(double secondsSince1970);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
