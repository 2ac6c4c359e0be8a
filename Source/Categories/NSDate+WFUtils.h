#pragma once

#include <string>

// Seconds since 1970 as milliseconds, fraction kept.
double wf_unixTimestampInMilliseconds(double secondsSince1970);
// The same value written with "%.0f" (rounded, no fraction).
std::string wf_unixTimestampInMillisecondsAsString(double secondsSince1970);
