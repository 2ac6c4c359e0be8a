#include "Platform/Application.h"

#include <mutex>

#include "Platform/Simulated/SimApplication.h"

namespace platform {

namespace {

// Leaked on purpose: queue threads may ask for the application while statics are destroyed.
struct SharedApplication {
  std::mutex mutex;
  std::shared_ptr<Application> application;
};

SharedApplication& sharedApplication() {
  static auto* shared = new SharedApplication;
  return *shared;
}

}  // namespace

std::shared_ptr<Application> Application::shared() {
  auto& shared = sharedApplication();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.application) shared.application = std::make_shared<SimApplication>();
  return shared.application;
}

void Application::setShared(std::shared_ptr<Application> application) {
  auto& shared = sharedApplication();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.application = std::move(application);
}

}  // namespace platform
