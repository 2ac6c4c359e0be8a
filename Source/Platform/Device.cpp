/*
 * Decides version checks by reading dotted parts as numbers, and reaches the current device
 * through SharedPort with a LinuxDevice factory.
 */
#include "Platform/Device.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "Platform/Linux/LinuxDevice.h"
#include "Platform/SharedPort.h"

namespace wrenfeather::platform {

namespace {

// Reads the numeric part at `pos` ("16" of "16.4.1"); a missing or non-numeric part is 0.
long versionPart(const std::string& text, std::size_t& pos) {
  long value = 0;
  if (pos < text.size()) {
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end != begin && errno == 0 && parsed > 0) value = parsed;
    // An overflowing part counts as the largest number; left at 0, it would look like the oldest
    // version.
    if (end != begin && errno == ERANGE && parsed > 0) value = LONG_MAX;
    const std::size_t dot = text.find('.', pos);
    // Without another dot, pos lands at the end and the next call gives 0, so "16" satisfies 16.0.
    pos = dot == std::string::npos ? text.size() : dot + 1;
  }
  return value;
}

}  // namespace

bool Device::systemVersionAtLeast(int major, int minor) const {
  const std::string version = systemVersion();
  std::size_t pos = 0;
  const long actualMajor = versionPart(version, pos);
  // With equal majors the minor decides: "16.4.1" against 16.10 compares 4 with 10 and fails,
  // though text order would pass it.
  if (actualMajor != major) return actualMajor > major;
  return versionPart(version, pos) >= minor;
}

std::shared_ptr<Device> Device::current() {
  return SharedPort<Device>::instance().get([] { return std::make_shared<LinuxDevice>(); });
}

void Device::setCurrent(std::shared_ptr<Device> device) {
  SharedPort<Device>::instance().set(std::move(device));
}

}  // namespace wrenfeather::platform
