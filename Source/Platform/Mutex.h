#pragma once

// Mutexes the compiler can reason about. Clang's thread-safety analysis (-Wthread-safety) checks
// that a field marked WF_GUARDED_BY(m) is touched only with m held and that a function marked
// WF_REQUIRES(m) is called only with m held; other compilers see plain std mutexes.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define WF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WF_THREAD_ANNOTATION(x)
#endif

#define WF_CAPABILITY(x) WF_THREAD_ANNOTATION(capability(x))
#define WF_SCOPED_CAPABILITY WF_THREAD_ANNOTATION(scoped_lockable)
#define WF_GUARDED_BY(x) WF_THREAD_ANNOTATION(guarded_by(x))
#define WF_PT_GUARDED_BY(x) WF_THREAD_ANNOTATION(pt_guarded_by(x))
#define WF_REQUIRES(...) WF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WF_EXCLUDES(...) WF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define WF_ACQUIRE(...) WF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WF_RELEASE(...) WF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WF_TRY_ACQUIRE(...) WF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define WF_ACQUIRED_BEFORE(...) WF_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define WF_ACQUIRED_AFTER(...) WF_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define WF_RETURN_CAPABILITY(x) WF_THREAD_ANNOTATION(lock_returned(x))
#define WF_NO_THREAD_SAFETY_ANALYSIS WF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace wrenfeather::platform {

// std::mutex with the capability attribute. Meets BasicLockable, so std::unique_lock and
// std::condition_variable_any work with it; `native()` serves std::condition_variable.
class WF_CAPABILITY("mutex") Mutex {
 public:
  void lock() WF_ACQUIRE() { mutex_.lock(); }
  void unlock() WF_RELEASE() { mutex_.unlock(); }
  bool try_lock() WF_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Re-entrant: the same thread may take it again. Kept for stores whose public calls nest.
class WF_CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() WF_ACQUIRE() { mutex_.lock(); }
  void unlock() WF_RELEASE() { mutex_.unlock(); }
  bool try_lock() WF_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a mutex for its scope. `unlock()`/`lock()` let a scope give the mutex up around slow
// work (a file write, a callback) and take it back.
template <typename M>
class WF_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) WF_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() WF_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() WF_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() WF_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  M& mutex_;
  bool held_ = true;
};

template <typename M>
MutexLock(M&) -> MutexLock<M>;

// Waits on a condition with a Mutex held (the analysis sees the mutex held throughout, as the
// caller's scope does).
class ConditionVariable {
 public:
  template <typename Predicate>
  void wait(Mutex& mutex, Predicate ready) WF_REQUIRES(mutex) {
    std::unique_lock<std::mutex> hold(mutex.native(), std::adopt_lock);
    condition_.wait(hold, ready);
    hold.release();
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate ready) WF_REQUIRES(mutex) {
    std::unique_lock<std::mutex> hold(mutex.native(), std::adopt_lock);
    const bool result = condition_.wait_until(hold, deadline, ready);
    hold.release();
    return result;
  }
  template <typename Rep, typename Period, typename Predicate>
  bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Predicate ready)
      WF_REQUIRES(mutex) {
    std::unique_lock<std::mutex> hold(mutex.native(), std::adopt_lock);
    const bool result = condition_.wait_for(hold, timeout, ready);
    hold.release();
    return result;
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace wrenfeather::platform
