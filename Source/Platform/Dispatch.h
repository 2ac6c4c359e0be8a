#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wrenfeather::platform {

class DelayedTask;

// A serial FIFO task queue. Tasks run one at a time, in the order they were queued; delayed
// tasks run once the process clock has reached their time, in order of their time (ties in the
// order they were queued), and before any task queued after their time had come. Thread-safe.
// A task that throws is caught and reported on stderr: no exception leaves a queue thread.
class Queue {
 public:
  virtual ~Queue() = default;
  virtual const std::string& label() const = 0;
  // An empty task is ignored.
  virtual void async(std::function<void()> task) = 0;
  // Runs `task` once now() has advanced by `delaySeconds` (measured on Clock::shared()); a
  // negative or NaN delay counts as 0.
  virtual void asyncAfter(double delaySeconds, std::function<void()> task) = 0;
  // Like asyncAfter, and the task can be cancelled until it starts.
  DelayedTask asyncAfterCancellable(double delaySeconds, std::function<void()> task);
  // Queues `task` and blocks until it has run. Called from a task of this queue itself, it runs
  // `task` inline (waiting would never end). On the main queue from the main thread outside a
  // main-queue task, it pumps the main queue until `task` has run. From any other thread it
  // waits for the queue to run it (for the main queue: until the host pumps).
  virtual void sync(std::function<void()> task) = 0;
  // Blocks until every task queued before the call has run (a barrier); same rules as sync.
  void barrier() {
    sync([] {});
  }
  // True when called from a task running on this queue.
  virtual bool isCurrent() const = 0;
};

// A handle on a task queued with Queue::asyncAfterCancellable. Copies share the task; dropping
// every handle does not cancel it. Thread-safe.
class DelayedTask {
 public:
  DelayedTask() = default;  // a handle on nothing: cancel() returns false
  // Returns true when the task had not started and now never will (its captures are released
  // at once); false when it has already started (or run, or been cancelled).
  bool cancel();

  struct State;

 private:
  friend class Queue;
  explicit DelayedTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Main queue, serial queues and the main run loop.
//
// The main queue is a run loop the host pumps on the main thread (runUntilIdle, runFor,
// runUntil): nothing queued on it runs until the host pumps. Each serial queue owns one thread
// of its own. The main thread is the process's initial thread (the one that ran main(), whose
// thread id is the process id), whichever thread touches the library first, unless
// setMainThread() names another.
class Dispatch {
 public:
  // Lives for the whole process (never destroyed).
  static std::shared_ptr<Queue> mainQueue();
  // A new serial queue with its own thread; the thread ends when the last reference goes. Tasks
  // already due then still run; delayed tasks not yet due are dropped.
  static std::shared_ptr<Queue> makeSerialQueue(const std::string& label);
  static bool isMainThread();
  // Makes the calling thread the main one. Meant to be called once, first thing (a test fixture's
  // SetUp); calling it later moves the main thread, which the host must not be pumping then.
  static void setMainThread();

  // Host side. REQUIRES: called on the main thread (otherwise reported on stderr; nothing runs).
  // Pumps may nest: a main-queue task may pump, as a nested run loop does.
  //
  // Runs main-queue tasks that are due (including tasks they queue) until none is due.
  // Returns the number of tasks run.
  static std::size_t runUntilIdle();
  // Pumps the main queue until now() has advanced by `seconds` on the process clock.
  // With the system clock it waits in real time for tasks that fall due or are queued from other
  // threads. With a ManualClock it moves the clock itself: step by step to each delayed
  // main-queue task due within the window, pumping after each step, and finally to the end of
  // the window; it never waits in real time (work of other threads that has not reached the main
  // queue yet is not waited for). Other queues' delayed tasks wake as the clock passes them.
  static void runFor(double seconds);
  // Pumps until `done()` is true or the real-time limit passes; returns done(). For waiting on
  // work finished by other threads (HTTP answers) that then hop to the main queue. Never moves
  // a ManualClock. `done` is checked each time the main queue has nothing due: after each task
  // queued here, after each task that ends on any other queue, and at least every 2 ms of real
  // time (for a condition a thread of the host's own sets).
  static bool runUntil(const std::function<bool()>& done, double realSecondsLimit = 10.0);
};

// Once-only initialisation: use std::call_once with a function-local std::once_flag.

// A dispatch group: counts work in flight; wait() blocks until the count is zero. Copies share
// the count. Thread-safe.
class Group {
 public:
  Group();
  void enter();
  // REQUIRES: matched with an earlier enter(); an unmatched leave is reported on stderr and
  // ignored.
  void leave();
  // Waits up to `timeoutSeconds` on the process clock (+inf: no limit). Returns true when the
  // count reached zero.
  bool wait(double timeoutSeconds);
  // Queues `task` on `queue` once the count is zero (at once when it already is). Every notify
  // registered while the count is non-zero fires when it next reaches zero. A null queue is
  // ignored.
  void notify(const std::shared_ptr<Queue>& queue, std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A counting semaphore whose waits are measured on the process clock. Copies share the count.
// Thread-safe.
class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  void signal();
  // Returns true when a unit was taken before `timeoutSeconds` passed (+inf: no limit).
  bool wait(double timeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A run-loop timer: runs `task` on `queue` `intervalSeconds` after it was scheduled and, when
// repeating, every `intervalSeconds` after that, measured on the process clock. Fire times do not
// drift; when the clock jumps over several fire times the timer fires once and then keeps to the
// next fire time ahead. The timer stops on invalidate() or when the last reference to it goes.
// Thread-safe; invalidate() does not stop a run already under way.
class Timer {
 public:
  // Intervals below 0.1 ms count as 0.1 ms. Returns null for a null queue or an empty task.
  static std::shared_ptr<Timer> schedule(std::shared_ptr<Queue> queue, double intervalSeconds,
                                         bool repeats, std::function<void()> task);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void invalidate();
  // False once invalidated, or after a non-repeating timer fired.
  bool isValid() const;

  struct State;

 private:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace wrenfeather::platform
