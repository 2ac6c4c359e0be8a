/*
 * Makes random UUID text with libuuid.
 */
#include "Modules/Location/Beacons/WFBeaconUUID.h"

#include <uuid/uuid.h>

namespace wrenfeather {

std::string randomUUIDText() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters plus the terminating null.
  char text[37] = {};
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace wrenfeather
