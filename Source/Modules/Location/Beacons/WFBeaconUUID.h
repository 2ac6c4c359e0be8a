#pragma once

#include <string>

namespace wrenfeather {

// A new random (version 4) UUID in its 36-character upper-case form.
std::string randomUUIDText();

}  // namespace wrenfeather
