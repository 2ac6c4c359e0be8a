#include "Platform/TaskQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Mutex.h"
#include "Platform/NativeLock.h"

namespace wrenfeather::platform {

namespace {

// The store whose task the current thread is running (innermost, when pumps nest).
thread_local const TaskQueue* tCurrent = nullptr;

constexpr double kForever = std::numeric_limits<double>::infinity();

// The store woken when a task of another one ends, while its watch count is above zero.
std::atomic<int> gWatches{0};
std::atomic<TaskQueue*> gWatched{nullptr};

}  // namespace

TaskQueue::TaskQueue(std::string label) : label_(std::move(label)) {}

bool TaskQueue::push(std::function<void()> task) {
  if (!task) return false;
  const double now = Clock::shared()->now();
  {
    MutexLock guard(mutex_);
    if (closed_) return false;
    // Delayed tasks already due were queued, in effect, before this one.
    promoteDueLocked(now);
    ready_.push_back(std::move(task));
    ++changes_;
  }
  // One consumer runs the store (the queue's thread, or the host's pump): wake that one, after
  // the lock is let go so that it does not wake only to wait for the lock.
  cv_.notify_one();
  return true;
}

bool TaskQueue::pushAfter(double delaySeconds, std::function<void()> task) {
  if (!task) return false;
  if (!(delaySeconds > 0)) delaySeconds = 0;  // negative and NaN mean "now"
  const double deadline = Clock::shared()->now() + delaySeconds;
  MutexLock guard(mutex_);
  if (closed_) return false;
  delayed_.emplace(Key{deadline, sequence_++}, std::move(task));
  ++changes_;
  cv_.notify_one();
  return true;
}

void TaskQueue::promoteDueLocked(double now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

bool TaskQueue::hasDueLocked(double now) const {
  return !ready_.empty() || (!delayed_.empty() && delayed_.begin()->first.first <= now);
}

bool TaskQueue::runOne() {
  std::function<void()> task;
  {
    const double now = Clock::shared()->now();
    MutexLock guard(mutex_);
    promoteDueLocked(now);
    if (ready_.empty()) return false;
    task = std::move(ready_.front());
    ready_.pop_front();
  }
  runTask(task);
  return true;
}

void TaskQueue::runTask(std::function<void()>& task) {
  const TaskQueue* outer = tCurrent;
  tCurrent = this;
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wrenfeather: a task on queue \"%s\" threw: %s\n", label_.c_str(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "wrenfeather: a task on queue \"%s\" threw a non-standard exception\n",
                 label_.c_str());
  }
  // The task's captures go while the thread still counts as this queue's.
  task = nullptr;
  tCurrent = outer;
  // What the task changed may be what a watching pump waits for.
  if (gWatches.load() > 0) {
    TaskQueue* watched = gWatched.load();
    if (watched != nullptr && watched != this) watched->wake();
  }
}

void TaskQueue::wake() {
  {
    MutexLock guard(mutex_);
    ++changes_;
  }
  cv_.notify_one();
}

void TaskQueue::watchOtherStores() {
  gWatched.store(this);
  gWatches.fetch_add(1);
}

void TaskQueue::unwatchOtherStores() { gWatches.fetch_sub(1); }

std::uint64_t TaskQueue::changeCount() const {
  MutexLock guard(mutex_);
  return changes_;
}

void TaskQueue::waitForWork(double until) {
  std::shared_ptr<Clock> clock = Clock::shared();
  MutexLock guard(mutex_);
  NativeLock lock(mutex_);
  if (closed_ || hasDueLocked(clock->now())) return;
  const double deadline =
      std::min(until, delayed_.empty() ? kForever : delayed_.begin()->first.first);
  const std::uint64_t seen = changes_;
  clock->waitUntil(lock.get(), cv_, deadline,
                   [&]() WF_REQUIRES(mutex_) { return closed_ || changes_ != seen; });
}

void TaskQueue::waitForWorkReal(double realSeconds, std::uint64_t seen) {
  if (!(realSeconds > 0)) return;
  std::shared_ptr<Clock> clock = Clock::shared();
  MutexLock guard(mutex_);
  NativeLock lock(mutex_);
  cv_.wait_for(lock.get(), std::chrono::duration<double>(realSeconds), [&]() WF_REQUIRES(mutex_) {
    return closed_ || changes_ != seen || hasDueLocked(clock->now());
  });
}

double TaskQueue::nextDeadline() const {
  MutexLock guard(mutex_);
  return delayed_.empty() ? kForever : delayed_.begin()->first.first;
}

void TaskQueue::close() {
  MutexLock guard(mutex_);
  closed_ = true;
  cv_.notify_all();
}

bool TaskQueue::isClosed() const {
  MutexLock guard(mutex_);
  return closed_;
}

void TaskQueue::discardPending() {
  std::deque<std::function<void()>> ready;
  std::map<Key, std::function<void()>> delayed;
  {
    MutexLock guard(mutex_);
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
}

void TaskQueue::runSync(std::function<void()> task) {
  if (!task) return;
  if (isCurrent()) {
    runTask(task);
    return;
  }
  struct Completion {
    Mutex mutex;
    std::condition_variable cv;
    bool done WF_GUARDED_BY(mutex) = false;
  };
  auto completion = std::make_shared<Completion>();
  // Signals when the queued wrapper is destroyed: after it ran, or when it is dropped unrun.
  std::shared_ptr<void> signal(nullptr, [completion](void*) {
    MutexLock guard(completion->mutex);
    completion->done = true;
    completion->cv.notify_all();
  });
  if (!push([signal, &task] { task(); })) return;
  signal.reset();
  MutexLock guard(completion->mutex);
  NativeLock lock(completion->mutex);
  completion->cv.wait(lock.get(),
                      [&]() WF_REQUIRES(completion->mutex) { return completion->done; });
}

bool TaskQueue::isCurrent() const { return tCurrent == this; }

}  // namespace wrenfeather::platform
