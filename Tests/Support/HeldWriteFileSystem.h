#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileSystem.h"
#include "Platform/Mutex.h"

// Forwards to another file system, but a whole-file write started while the hold is on waits,
// before it touches the disk, until release(): a write in progress that a test can keep going
// while other threads use the store. Records the bytes of every write, in the order the writes
// reached the disk. Thread-safe.
//
// A held write gives up waiting after kDeadlockGuard, so that code which wrongly waits for it
// (a reader stuck behind a writer's lock) makes the test fail instead of hanging it; isHeld()
// then reads false.
class HeldWriteFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  static constexpr std::chrono::seconds kDeadlockGuard{10};

  using FileSystemWrapper::FileSystemWrapper;

  // Holds the writes that start from now on, until release().
  void hold();
  // Lets held writes go on; later writes run at once.
  void release();
  // Waits until a write is held; false when none came within kDeadlockGuard.
  bool waitUntilHeld();
  // A write is waiting for release() now.
  bool isHeld() const;
  // The bytes of each write that went on to the disk, in order.
  std::vector<std::vector<std::uint8_t>> written() const;
  // Two writes were on the disk at the same time.
  bool overlapped() const;

  [[nodiscard]] wrenfeather::platform::ErrorPtr writeFileAtomically(
      const std::string& path, const std::vector<std::uint8_t>& bytes) override;

 private:
  mutable wrenfeather::platform::Mutex mutex_;
  wrenfeather::platform::ConditionVariable changed_;
  bool holding_ WF_GUARDED_BY(mutex_) = false;
  int held_ WF_GUARDED_BY(mutex_) = 0;     // writes waiting now
  int writing_ WF_GUARDED_BY(mutex_) = 0;  // writes on the disk now
  bool overlapped_ WF_GUARDED_BY(mutex_) = false;
  std::vector<std::vector<std::uint8_t>> written_ WF_GUARDED_BY(mutex_);
};
