/*
 * Both accessors go through SharedPort<SystemLog>::instance(): shared() passes it a factory for
 * the Linux log, setShared() moves the host's log in.
 */
#include "Platform/SystemLog.h"

#include <utility>

#include "Platform/Linux/LinuxSystemLog.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

std::shared_ptr<SystemLog> SystemLog::shared() {
  return SharedPort<SystemLog>::instance().get([] { return std::make_shared<LinuxSystemLog>(); });
}

void SystemLog::setShared(std::shared_ptr<SystemLog> log) {
  SharedPort<SystemLog>::instance().set(std::move(log));
}

}  // namespace wrenfeather::platform
