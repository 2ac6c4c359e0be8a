/*
 * Keeps no state of its own: both functions go through
 * SharedPort<UserNotificationCenter>::instance(), one passing a factory for the simulated centre,
 * the other moving in the host's centre.
 */
#include "Platform/UserNotificationCenter.h"

#include <utility>

#include "Platform/SharedPort.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"

namespace wrenfeather::platform {

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() {
  return SharedPort<UserNotificationCenter>::instance().get(
      [] { return std::make_shared<SimUserNotificationCenter>(); });
}

void UserNotificationCenter::setCurrent(std::shared_ptr<UserNotificationCenter> center) {
  SharedPort<UserNotificationCenter>::instance().set(std::move(center));
}

}  // namespace wrenfeather::platform
