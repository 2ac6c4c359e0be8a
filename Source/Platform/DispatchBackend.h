#pragma once

#include <memory>
#include <string>

#include "Platform/Dispatch.h"

// What Dispatch needs of the operating system, kept out of its portable core: each platform's
// port defines these once (Platform/Linux/LinuxDispatch.cpp here).
namespace wrenfeather::platform::backend {

// A serial queue running its tasks on a thread of its own.
std::shared_ptr<Queue> makeSerialQueue(const std::string& label);

// Whether the calling thread is the process's initial thread (the one that ran main()).
bool isProcessInitialThread();

}  // namespace wrenfeather::platform::backend
