#include "Platform/LocationManager.h"

#include <atomic>

#include "Platform/Simulated/SimLocationManager.h"

namespace platform {

namespace {

std::atomic<std::int32_t>& authorizationSlot() {
  static std::atomic<std::int32_t> status{
      static_cast<std::int32_t>(AuthorizationStatus::NotDetermined)};
  return status;
}

}  // namespace

AuthorizationStatus LocationManager::authorizationStatus() {
  return static_cast<AuthorizationStatus>(authorizationSlot().load());
}

void SimLocationManager::setAuthorizationStatus(AuthorizationStatus status) {
  authorizationSlot().store(static_cast<std::int32_t>(status));
}

}  // namespace platform
