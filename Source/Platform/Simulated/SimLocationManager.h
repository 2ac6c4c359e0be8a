#pragma once

#include <wrenfeather/Platform/LocationManager.h>

namespace platform {

// Host controls of the simulated location hardware.
class SimLocationManager {
 public:
  // What LocationManager::authorizationStatus() reports from now on (NotDetermined at start).
  static void setAuthorizationStatus(AuthorizationStatus status);
};

}  // namespace platform
