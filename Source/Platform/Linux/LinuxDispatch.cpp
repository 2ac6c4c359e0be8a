#include <unistd.h>

#include "Platform/DispatchBackend.h"
#include "Platform/Linux/ThreadQueue.h"

namespace wrenfeather::platform::backend {

std::shared_ptr<Queue> makeSerialQueue(const std::string& label) {
  return std::make_shared<ThreadQueue>(label);
}

// The initial thread is the one whose thread id is the process id.
bool isProcessInitialThread() { return ::gettid() == ::getpid(); }

}  // namespace wrenfeather::platform::backend
