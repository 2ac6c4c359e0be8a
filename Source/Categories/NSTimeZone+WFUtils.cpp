/*
 * Formats a GMT offset as signed minutes for a URL: 5400 s gives "%2B90". With no current device
 * the offset is taken as 0.
 */
#include "Categories/NSTimeZone+WFUtils.h"
#include "Platform/Device.h"

std::string WF_GMTOffsetAsMinutes(long offsetSeconds) {
  const long minutes = offsetSeconds / 60;  // truncates toward zero
  if (offsetSeconds < 60) return "%2D" + std::to_string(-minutes);
  return "%2B" + std::to_string(minutes);
}

std::string WF_GMTOffsetAsMinutes() {
  const auto device = wrenfeather::platform::Device::current();
  return WF_GMTOffsetAsMinutes(device ? device->timeZoneOffsetSeconds() : 0);
}
