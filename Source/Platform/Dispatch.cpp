#include "Platform/Dispatch.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/DispatchBackend.h"
#include "Platform/Mutex.h"
#include "Platform/NativeLock.h"
#include "Platform/TaskQueue.h"

namespace wrenfeather::platform {

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
// How often runUntil re-checks `done()` when nothing reaches the main queue and no task ends on
// another queue: the condition may be set by a thread of the host's own.
constexpr double kRunUntilCheckSeconds = 0.002;
// Must stay above zero: with a zero interval the catch-up loop in Timer::State::fire would never
// move past the current time.
constexpr double kMinimumTimerInterval = 0.0001;

// The thread setMainThread() named; none until then. Leaked on purpose, like the main queue:
// threads may still ask at process exit.
std::atomic<std::thread::id>& mainThreadId() {
  static auto* id = new std::atomic<std::thread::id>();
  return *id;
}

// Asked of the system once per thread: a thread never becomes or stops being the initial one.
bool isInitialThread() {
  thread_local const bool initial = backend::isProcessInitialThread();
  return initial;
}

bool onMainThread() {
  const std::thread::id named = mainThreadId().load();
  // A default-constructed id belongs to no running thread, so it serves as "nobody named yet".
  if (named != std::thread::id()) return named == std::this_thread::get_id();
  return isInitialThread();
}

bool requireMainThread(const char* operation) {
  if (onMainThread()) return true;
  std::fprintf(stderr, "wrenfeather: Dispatch::%s called off the main thread; nothing was run\n",
               operation);
  return false;
}

// Deadline `timeoutSeconds` from now on `clock`; NaN and negative mean "now".
double deadlineAfter(const Clock& clock, double timeoutSeconds) {
  if (std::isinf(timeoutSeconds) && timeoutSeconds > 0) return kForever;
  return clock.now() + (timeoutSeconds > 0 ? timeoutSeconds : 0);
}

class MainQueue final : public Queue {
 public:
  MainQueue() : tasks_("main") {}

  const std::string& label() const override { return tasks_.label(); }
  void async(std::function<void()> task) override { tasks_.push(std::move(task)); }
  void asyncAfter(double delaySeconds, std::function<void()> task) override {
    tasks_.pushAfter(delaySeconds, std::move(task));
  }
  void sync(std::function<void()> task) override {
    if (!task) return;
    // A caller inside a main-queue task skips this branch and goes to runSync, as do other
    // threads. Tasks queued earlier are run first by the loop below, since the new one joins the
    // end.
    if (!tasks_.isCurrent() && onMainThread()) {
      // Nobody else will pump while the main thread waits: pump until the task has run.
      bool ran = false;
      tasks_.push([&ran, &task] {
        // Set before the call so that a task that throws still ends the loop; otherwise the pump
        // would go on to run later tasks.
        ran = true;
        task();
      });
      while (!ran && tasks_.runOne()) {
      }
      return;
    }
    tasks_.runSync(std::move(task));
  }
  bool isCurrent() const override { return tasks_.isCurrent(); }

  TaskQueue& tasks() { return tasks_; }

 private:
  TaskQueue tasks_;
};

// Never destroyed: queue threads may still post to it while statics are being destroyed.
const std::shared_ptr<MainQueue>& mainQueueImpl() {
  static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *queue;
}

}  // namespace

struct DelayedTask::State {
  std::atomic<bool> claimed{false};
  Mutex mutex;
  std::function<void()> task WF_GUARDED_BY(mutex);

  std::function<void()> take() {
    MutexLock guard(mutex);
    return std::move(task);
  }
};

// The state's task is set before anyone else can see the state: no lock to take.
DelayedTask Queue::asyncAfterCancellable(double delaySeconds,
                                         std::function<void()> task) WF_NO_THREAD_SAFETY_ANALYSIS {
  if (!task) return DelayedTask();
  auto state = std::make_shared<DelayedTask::State>();
  state->task = std::move(task);
  asyncAfter(delaySeconds, [state] {
    if (state->claimed.exchange(true)) return;
    if (auto task = state->take()) task();
  });
  return DelayedTask(std::move(state));
}

bool DelayedTask::cancel() {
  if (!state_ || state_->claimed.exchange(true)) return false;
  // Let the captures go now rather than when the task's time comes.
  state_->take();
  return true;
}

std::shared_ptr<Queue> Dispatch::mainQueue() { return mainQueueImpl(); }

std::shared_ptr<Queue> Dispatch::makeSerialQueue(const std::string& label) {
  return backend::makeSerialQueue(label);
}

bool Dispatch::isMainThread() { return onMainThread(); }

void Dispatch::setMainThread() { mainThreadId().store(std::this_thread::get_id()); }

// Tasks may queue more due tasks, so this does not return while they keep doing so.
std::size_t Dispatch::runUntilIdle() {
  if (!requireMainThread("runUntilIdle")) return 0;
  TaskQueue& tasks = mainQueueImpl()->tasks();
  std::size_t count = 0;
  while (tasks.runOne()) ++count;
  return count;
}

void Dispatch::runFor(double seconds) {
  if (!requireMainThread("runFor")) return;
  TaskQueue& tasks = mainQueueImpl()->tasks();
  std::shared_ptr<Clock> clock = Clock::shared();
  const double end = deadlineAfter(*clock, seconds);
  if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock)) {
    // An endless window has no last step to move the clock to, so the loop below could not finish.
    if (std::isinf(end)) {
      std::fprintf(stderr,
                   "wrenfeather: Dispatch::runFor without end on a ManualClock; pumped once\n");
      runUntilIdle();
      return;
    }
    // With the time at 100, a window of 5 and tasks due at 102 and 104, the clock is set to 102,
    // 104 and 105. Pumping comes before the end check, so tasks due exactly at 105 run too.
    for (;;) {
      runUntilIdle();
      const double now = manual->now();
      if (now >= end) break;
      const double target = std::min(tasks.nextDeadline(), end);
      // target <= now: a task fell due meanwhile (the clock moved elsewhere): pump again.
      if (target > now) manual->setNow(target);
    }
    return;
  }
  for (;;) {
    // Pumping before the time check means that even a zero-length window runs what is already due.
    runUntilIdle();
    if (clock->now() >= end) break;
    tasks.waitForWork(end);
  }
}

bool Dispatch::runUntil(const std::function<bool()>& done, double realSecondsLimit) {
  if (!requireMainThread("runUntil")) return done && done();
  TaskQueue& tasks = mainQueueImpl()->tasks();
  using Steady = std::chrono::steady_clock;
  const auto start = Steady::now();
  // Work that ends on another queue (an HTTP answer handled on its callback queue) re-checks
  // `done` at once, whether or not it queues anything here.
  struct Watch {
    explicit Watch(TaskQueue& watched) : tasks(watched) { tasks.watchOtherStores(); }
    ~Watch() { tasks.unwatchOtherStores(); }
    TaskQueue& tasks;
  } watch(tasks);
  for (;;) {
    // Read before `done` is checked: a change after the check ends the wait below.
    const std::uint64_t seen = tasks.changeCount();
    runUntilIdle();
    if (!done || done()) return true;
    const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    const double remaining = realSecondsLimit - elapsed;
    if (!(remaining > 0)) return done();
    tasks.waitForWorkReal(std::min(remaining, kRunUntilCheckSeconds), seen);
  }
}

// --- Group ---

struct Group::State {
  Mutex mutex;
  std::condition_variable cv;
  long count WF_GUARDED_BY(mutex) = 0;
  std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> notifications
      WF_GUARDED_BY(mutex);
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
  MutexLock guard(state_->mutex);
  ++state_->count;
}

void Group::leave() {
  std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> notifications;
  {
    MutexLock guard(state_->mutex);
    if (state_->count == 0) {
      std::fprintf(stderr, "wrenfeather: Group::leave without a matching enter; ignored\n");
      return;
    }
    if (--state_->count > 0) return;
    state_->cv.notify_all();
    notifications.swap(state_->notifications);
  }
  for (auto& [queue, task] : notifications) queue->async(std::move(task));
}

bool Group::wait(double timeoutSeconds) {
  std::shared_ptr<Clock> clock = Clock::shared();
  const double deadline = deadlineAfter(*clock, timeoutSeconds);
  MutexLock guard(state_->mutex);
  NativeLock lock(state_->mutex);
  return clock->waitUntil(lock.get(), state_->cv, deadline,
                          [this]() WF_REQUIRES(state_->mutex) { return state_->count == 0; });
}

void Group::notify(const std::shared_ptr<Queue>& queue, std::function<void()> task) {
  if (!queue || !task) return;
  {
    MutexLock guard(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(task));
      return;
    }
  }
  queue->async(std::move(task));
}

// --- Semaphore ---

struct Semaphore::State {
  Mutex mutex;
  std::condition_variable cv;
  long count WF_GUARDED_BY(mutex) = 0;
};

// A negative start is kept as given: from -2, three signals are needed before a wait can take a
// unit.
Semaphore::Semaphore(long initial) : state_(std::make_shared<State>()) { state_->count = initial; }

void Semaphore::signal() {
  MutexLock guard(state_->mutex);
  ++state_->count;
  state_->cv.notify_all();
}

bool Semaphore::wait(double timeoutSeconds) {
  std::shared_ptr<Clock> clock = Clock::shared();
  const double deadline = deadlineAfter(*clock, timeoutSeconds);
  MutexLock guard(state_->mutex);
  NativeLock lock(state_->mutex);
  if (!clock->waitUntil(lock.get(), state_->cv, deadline,
                        [this]() WF_REQUIRES(state_->mutex) { return state_->count > 0; })) {
    return false;
  }
  --state_->count;
  return true;
}

// --- Timer ---

struct Timer::State {
  Mutex mutex;
  bool valid WF_GUARDED_BY(mutex) = true;
  std::shared_ptr<Queue> queue;
  double interval = 0;
  bool repeats = false;
  std::function<void()> task WF_GUARDED_BY(mutex);
  double nextFire WF_GUARDED_BY(mutex) = 0;

  void armLocked(const std::shared_ptr<State>& self, double now) WF_REQUIRES(mutex) {
    std::weak_ptr<State> weak = self;
    queue->asyncAfter(nextFire - now, [weak] { fire(weak); });
  }

  static void fire(const std::weak_ptr<State>& weak) {
    std::shared_ptr<State> self = weak.lock();
    if (!self) return;
    std::function<void()> task;
    {
      MutexLock guard(self->mutex);
      if (!self->valid) return;
      if (self->repeats) {
        task = self->task;
        const double now = Clock::shared()->now();
        do {
          self->nextFire += self->interval;
        } while (self->nextFire <= now);
        self->armLocked(self, now);
      } else {
        self->valid = false;
        task = std::move(self->task);
      }
    }
    task();
  }
};

// The state's task is set before anyone else can see the state: no lock to take.
std::shared_ptr<Timer> Timer::schedule(std::shared_ptr<Queue> queue, double intervalSeconds,
                                       bool repeats,
                                       std::function<void()> task) WF_NO_THREAD_SAFETY_ANALYSIS {
  if (!queue || !task) return nullptr;
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  state->interval =
      intervalSeconds > kMinimumTimerInterval ? intervalSeconds : kMinimumTimerInterval;
  state->repeats = repeats;
  state->task = std::move(task);
  {
    MutexLock guard(state->mutex);
    const double now = Clock::shared()->now();
    state->nextFire = now + state->interval;
    state->armLocked(state, now);
  }
  return std::shared_ptr<Timer>(new Timer(std::move(state)));
}

Timer::~Timer() { invalidate(); }

void Timer::invalidate() {
  std::function<void()> task;
  {
    MutexLock guard(state_->mutex);
    state_->valid = false;
    task = std::move(state_->task);
  }
}

bool Timer::isValid() const {
  MutexLock guard(state_->mutex);
  return state_->valid;
}

}  // namespace wrenfeather::platform
