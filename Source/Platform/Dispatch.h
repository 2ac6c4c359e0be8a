#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A serial FIFO task queue. Tasks run one at a time, in the order they were queued; delayed
// tasks run once the process clock has reached their time. Thread-safe.
// A task that throws is caught and reported on stderr: no exception leaves a queue thread.
class Queue {
 public:
  virtual ~Queue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(std::function<void()> task) = 0;
  // Runs `task` once now() has advanced by `delaySeconds` (measured on Clock::shared()).
  virtual void asyncAfter(double delaySeconds, std::function<void()> task) = 0;
  // Queues `task` and blocks until it has run. REQUIRES: not called on this queue itself; for
  // the main queue, only from a thread other than the main thread while the host pumps it.
  virtual void sync(std::function<void()> task) = 0;
  // Blocks until every task queued before the call has run (a barrier); same REQUIRES as sync.
  void barrier() {
    sync([] {});
  }
  // True when called from a task running on this queue.
  virtual bool isCurrent() const = 0;
};

// Main queue, serial queues and the main run loop.
//
// The main queue is a run loop the host pumps on the main thread (runUntilIdle, runFor):
// nothing queued on it runs until the host pumps. Each serial queue owns one thread of its own.
// The main thread is the thread that first touched Dispatch, unless setMainThread() names another.
class Dispatch {
 public:
  static std::shared_ptr<Queue> mainQueue();
  // A new serial queue with its own thread; the thread ends when the last reference goes.
  static std::shared_ptr<Queue> makeSerialQueue(const std::string& label);
  static bool isMainThread();
  // REQUIRES: called once, before any other Dispatch call, on the thread to be the main one.
  static void setMainThread();

  // Host side. REQUIRES: called on the main thread.
  // Runs main-queue tasks that are due (including tasks they queue) until none is due.
  // Returns the number of tasks run.
  static std::size_t runUntilIdle();
  // Pumps the main queue until now() has advanced by `seconds` on the process clock. With a
  // ManualClock, something else must advance the clock (or use ManualClock-aware helpers).
  static void runFor(double seconds);
  // Pumps until `done()` is true or the real-time limit passes; returns done(). For waiting on
  // work finished by other threads (HTTP answers) that then hop to the main queue.
  static bool runUntil(const std::function<bool()>& done, double realSecondsLimit = 10.0);
};

// Once-only initialisation: use std::call_once with a function-local std::once_flag.

// A dispatch group: counts work in flight; wait() blocks until the count is zero.
class Group {
 public:
  Group();
  void enter();
  void leave();  // REQUIRES: matched with an earlier enter().
  // Waits up to `timeoutSeconds` on the process clock. Returns true when the count reached zero.
  bool wait(double timeoutSeconds);
  // Queues `task` on `queue` once the count is zero (at once when it already is).
  void notify(const std::shared_ptr<Queue>& queue, std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A counting semaphore whose waits are measured on the process clock.
class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  void signal();
  // Returns true when a unit was taken before `timeoutSeconds` passed.
  bool wait(double timeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
