#include "Platform/Bundle.h"

#include <mutex>

#include "Platform/Simulated/PlistBundle.h"

namespace platform {

namespace {

struct SharedBundle {
  std::mutex mutex;
  std::shared_ptr<Bundle> bundle;
};

SharedBundle& sharedBundle() {
  static auto* shared = new SharedBundle;  // leaked on purpose, like the other shared ports
  return *shared;
}

}  // namespace

std::shared_ptr<Bundle> Bundle::main() {
  auto& shared = sharedBundle();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.bundle) shared.bundle = std::make_shared<PlistBundle>();
  return shared.bundle;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  auto& shared = sharedBundle();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.bundle = std::move(bundle);
}

}  // namespace platform
