#include "Core/Settings/WFStoreMutex.h"

#include <utility>

namespace wrenfeather {

void StoreMutex::lock() {
  mutex_.lock();
  ++depth_;
}

void StoreMutex::unlock() {
  const bool write = --depth_ == 0 && staged_;
  if (write) staged_ = false;
  mutex_.unlock();
  // Outside the lock: readers go on while the file is synced. The file orders the writes.
  if (write) file_.flush();
}

std::uint64_t StoreMutex::stage(std::vector<std::uint8_t> bytes) {
  staged_ = true;
  return file_.stage(std::move(bytes));
}

}  // namespace wrenfeather
