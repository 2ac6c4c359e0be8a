#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

// The task store behind every queue: a FIFO of tasks ready to run and a set of delayed tasks
// ordered by (deadline on Clock::shared(), order of queueing). It owns no thread: the main queue
// runs it from the host's pump, a serial queue from its own thread.
// Thread-safe. Tasks never run while the store's lock is held.
class TaskQueue {
 public:
  explicit TaskQueue(std::string label);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  const std::string& label() const { return label_; }

  // Both return false (and drop the task) once the store is closed.
  bool push(std::function<void()> task);
  bool pushAfter(double delaySeconds, std::function<void()> task);

  // Runs the oldest due task on the calling thread. Returns false when none was due.
  bool runOne();

  // Blocks until a task is due, a task is queued, the store closes, or `until` passes on the
  // process clock. May return early.
  void waitForWork(double until);
  // Like waitForWork, but waits at most `realSeconds` of real time (for pumps whose end is
  // decided by something other than this store), and returns at once when anything was queued
  // or a wake() came since changeCount() returned `seen`.
  void waitForWorkReal(double realSeconds, std::uint64_t seen);
  // Counts pushes and wakes: read before checking a condition, handed to waitForWorkReal, so
  // that a change between the check and the wait is not missed.
  std::uint64_t changeCount() const;

  // Deadline of the earliest delayed task, +inf when there is none.
  double nextDeadline() const;

  // Rejects new work from now on and wakes every waiter. Queued ready tasks still run (runOne);
  // delayed tasks not yet due are dropped by discardPending(). Idempotent.
  void close();
  bool isClosed() const;
  // Destroys every task left (outside the lock, since their captures may call back in).
  void discardPending();

  // Queues `task` and blocks until it has run (or was dropped). Runs it inline when called from
  // a task of this store, where waiting could never end.
  void runSync(std::function<void()> task);

  // True on a thread that is running a task of this store.
  bool isCurrent() const;

  // Runs `task` as a task of this store on the calling thread: marks the thread current and
  // reports an escaping exception on stderr.
  void runTask(std::function<void()>& task);

  // Wakes this store's waiter as a queued task would (waitForWork and waitForWorkReal return).
  void wake();

  // While watched (calls nest), this store is woken each time a task of any other store ends,
  // on the thread that ran it: a pump waiting for a condition that work on other queues sets
  // re-checks it at once instead of at its next time-out. One store at a time is watched (the
  // main queue's, which lives for the process): it must outlive every thread that runs tasks.
  void watchOtherStores();
  void unwatchOtherStores();

 private:
  using Key = std::pair<double, std::uint64_t>;

  // Moves every delayed task due at `now` to the ready FIFO, in order.
  void promoteDueLocked(double now) WF_REQUIRES(mutex_);
  bool hasDueLocked(double now) const WF_REQUIRES(mutex_);

  const std::string label_;
  mutable Mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ready_ WF_GUARDED_BY(mutex_);
  std::map<Key, std::function<void()>> delayed_ WF_GUARDED_BY(mutex_);
  std::uint64_t sequence_ WF_GUARDED_BY(mutex_) = 0;
  std::uint64_t changes_ WF_GUARDED_BY(mutex_) = 0;
  bool closed_ WF_GUARDED_BY(mutex_) = false;
};

}  // namespace wrenfeather::platform
