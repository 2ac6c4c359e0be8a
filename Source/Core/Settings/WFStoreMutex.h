#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Core/Settings/WFPropertyListFile.h"
#include "Platform/Mutex.h"

namespace wrenfeather {

// The data lock of a store whose state lives in a PropertyListFile. Re-entrant, since a store's
// calls nest (a getter that makes and stores its value, a body run under the lock that calls the
// store again). A change encodes the store's state and stages it under this lock; when a thread
// gives up its outermost hold, the lock is released first and the staged state written after,
// on that thread. So no reader of the store waits for a disk flush, and a call whose hold ends
// returns only once the file holds its state or a newer one (unless writing failed, which the
// file logs). Changes made within one outermost hold are written once, as their final state.
//
// Lock order: this lock, then the file's short staging lock (stage(), holds()); the file's write
// lock only once this one is released, never both.
class WF_CAPABILITY("mutex") StoreMutex {
 public:
  // `file` must outlive the lock (the store declares it first).
  explicit StoreMutex(PropertyListFile& file) : file_(file) {}
  StoreMutex(const StoreMutex&) = delete;
  StoreMutex& operator=(const StoreMutex&) = delete;

  void lock() WF_ACQUIRE();
  // The outermost unlock of a thread that staged a state writes it, after releasing the lock.
  void unlock() WF_RELEASE();

  // Stages the bytes of the store's new state (PropertyListFile::stage) and returns its
  // generation; the file is written when the outermost hold ends.
  std::uint64_t stage(std::vector<std::uint8_t> bytes) WF_REQUIRES(this);

 private:
  std::recursive_mutex mutex_;
  PropertyListFile& file_;
  // Touched only by the thread that holds mutex_.
  int depth_ = 0;        // its holds
  bool staged_ = false;  // it staged a state not yet written
};

}  // namespace wrenfeather
