#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

// The process-wide slot behind each port's shared()/setShared(): the installed object, or a
// default made on first use (and again after the slot was reset to null). Thread-safe.
template <class Port>
class SharedPort {
 public:
  template <class MakeDefault>
  std::shared_ptr<Port> get(MakeDefault&& makeDefault) {
    MutexLock lock(mutex_);
    if (!object_) object_ = makeDefault();
    return object_;
  }

  void set(std::shared_ptr<Port> object) {
    MutexLock lock(mutex_);
    object_ = std::move(object);
  }

  // Leaked on purpose: ports are still used while the process exits.
  static SharedPort& instance() {
    static auto* port = new SharedPort;
    return *port;
  }

 private:
  Mutex mutex_;
  std::shared_ptr<Port> object_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
