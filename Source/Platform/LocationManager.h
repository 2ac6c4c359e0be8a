#pragma once

#include <cstdint>

namespace platform {

// The application's location authorisation, as the platform reports it.
enum class AuthorizationStatus : std::int32_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

// The location hardware. So far only its class-level authorisation query exists; monitoring and
// ranging come with the location features.
class LocationManager {
 public:
  virtual ~LocationManager() = default;

  // The process-wide authorisation status. Thread-safe; makes no manager.
  static AuthorizationStatus authorizationStatus();
};

}  // namespace platform
