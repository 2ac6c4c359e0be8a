#include "HeldWriteFileSystem.h"

void HeldWriteFileSystem::hold() {
  wrenfeather::platform::MutexLock lock(mutex_);
  holding_ = true;
}

void HeldWriteFileSystem::release() {
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    holding_ = false;
  }
  changed_.notifyAll();
}

bool HeldWriteFileSystem::waitUntilHeld() {
  wrenfeather::platform::MutexLock lock(mutex_);
  return changed_.waitFor(mutex_, kDeadlockGuard, [&]() WF_REQUIRES(mutex_) { return held_ > 0; });
}

bool HeldWriteFileSystem::isHeld() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return held_ > 0;
}

std::vector<std::vector<std::uint8_t>> HeldWriteFileSystem::written() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return written_;
}

bool HeldWriteFileSystem::overlapped() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return overlapped_;
}

wrenfeather::platform::ErrorPtr HeldWriteFileSystem::writeFileAtomically(
    const std::string& path, const std::vector<std::uint8_t>& bytes) {
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    if (holding_) {
      ++held_;
      changed_.notifyAll();
      // Past the guard the hold is dropped, so that the writes after this one run at once.
      if (!changed_.waitFor(mutex_, kDeadlockGuard,
                            [&]() WF_REQUIRES(mutex_) { return !holding_; })) {
        holding_ = false;
      }
      --held_;
    }
    if (writing_ > 0) overlapped_ = true;
    ++writing_;
    written_.push_back(bytes);
  }
  auto error = FileSystemWrapper::writeFileAtomically(path, bytes);
  wrenfeather::platform::MutexLock lock(mutex_);
  --writing_;
  return error;
}
