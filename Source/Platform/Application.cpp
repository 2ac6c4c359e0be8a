#include "Platform/Application.h"

#include <utility>

#include "Platform/SharedPort.h"
#include "Platform/Simulated/SimApplication.h"

namespace platform {

std::shared_ptr<Application> Application::shared() {
  return SharedPort<Application>::instance().get([] { return std::make_shared<SimApplication>(); });
}

void Application::setShared(std::shared_ptr<Application> application) {
  SharedPort<Application>::instance().set(std::move(application));
}

}  // namespace platform
