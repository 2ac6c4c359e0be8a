#pragma once

// A permission the library can ask the user for. Any other value is ignored by every operation
// that takes one.
enum WFPermission : unsigned long {
  WFPermissionNotification = 0,
  WFPermissionLocationAlways = 1,
  WFPermissionLocationWhenInUse = 2,
};
