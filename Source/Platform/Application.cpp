/*
 * Numbers each notification as it is constructed, and reads or replaces the process-wide
 * application through SharedPort.
 */
#include "Platform/Application.h"

#include <atomic>
#include <utility>

#include "Platform/SharedPort.h"
#include "Platform/Simulated/SimApplication.h"

namespace wrenfeather::platform {

LocalNotification::LocalNotification() {
  // Starting at 1 keeps 0 unused; the atomic increment gives notifications built on different
  // threads different numbers.
  static std::atomic<std::uint64_t> next{1};
  identity = next.fetch_add(1);
}

std::shared_ptr<Application> Application::shared() {
  return SharedPort<Application>::instance().get([] { return std::make_shared<SimApplication>(); });
}

void Application::setShared(std::shared_ptr<Application> application) {
  SharedPort<Application>::instance().set(std::move(application));
}

}  // namespace wrenfeather::platform
