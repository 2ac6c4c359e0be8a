#pragma once

#include <string>

// A GMT offset as whole minutes with a percent-encoded sign for a URL query: "%2B60" for
// +3600 s; "%2D300" for -18000 s. Offsets below 60 s (zero included) take the minus form with
// the negated, truncated minutes ("%2D0" for 0 and for +30 s).
std::string WF_GMTOffsetAsMinutes(long offsetSeconds);
// The same for the current device's time zone (wrenfeather::platform::Device::current()).
std::string WF_GMTOffsetAsMinutes();
