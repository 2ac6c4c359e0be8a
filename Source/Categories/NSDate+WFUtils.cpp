/*
 * Turns seconds into milliseconds and prints them as whole-number text, sizing the buffer to fit.
 */
#include <cstdio>
#include <vector>

#include "Categories/NSDate+WFUtils.h"

double wf_unixTimestampInMilliseconds(double secondsSince1970) { return secondsSince1970 * 1000.0; }

std::string wf_unixTimestampInMillisecondsAsString(double secondsSince1970) {
  const double milliseconds = wf_unixTimestampInMilliseconds(secondsSince1970);
  // A measuring pass that writes nothing: 1.5 s is 1500 ms, length 4, so the buffer takes 5 with
  // the closing NUL.
  const int length = std::snprintf(nullptr, 0, "%.0f", milliseconds);
  if (length <= 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::snprintf(buffer.data(), buffer.size(), "%.0f", milliseconds);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}
