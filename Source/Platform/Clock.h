#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace wrenfeather::platform {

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

// A clock that moves only when told. advance() and setNow() wake every timed wait (and so every
// delayed task) on this clock, notifying each under the waiter's own mutex, so no wake-up is lost
// to a race with the waiter's check; a timed wait never polls in real time. A wait with an
// infinite deadline is a plain wait on `cv`: time cannot end it.
// REQUIRES: the thread that moves the clock holds no waiter's mutex.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1'700'000'000.0);
  double now() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& ready) override;
  // Moves the clock forward; zero, negative and NaN amounts are ignored.
  void advance(double seconds);
  // Sets the time (may move it back); NaN is ignored.
  void setNow(double secondsSince1970);

  // Host side: blocks until at least `count` threads are inside a timed (finite-deadline)
  // waitUntil on this clock, or `realSecondsLimit` of real time passed; returns whether they
  // are. Lets a test advance the clock only once the waits it means to end have begun.
  bool waitForWaiters(std::size_t count, double realSecondsLimit = 10.0) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace wrenfeather::platform
