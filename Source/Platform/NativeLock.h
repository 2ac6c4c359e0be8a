#pragma once

// Lends a held Mutex, as the std::unique_lock<std::mutex> a condition-variable wait takes, to an
// interface that waits on one (Clock::waitUntil). The wait gives the mutex up and takes it back
// before it returns, so for the analysis the mutex stays held, as it does for the caller's scope;
// the unique_lock never unlocks it when it goes.

#include <mutex>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

class NativeLock {
 public:
  explicit NativeLock(Mutex& mutex) WF_REQUIRES(mutex) : lock_(mutex.native(), std::adopt_lock) {}
  ~NativeLock() { lock_.release(); }
  NativeLock(const NativeLock&) = delete;
  NativeLock& operator=(const NativeLock&) = delete;

  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace wrenfeather::platform
