#include "Core/Networking/URLs/WFURLEncoding.h"

#include "Categories/NSCharacterSet+WFURIEncode.h"

namespace {

// ASCII letters and digits plus `extra`.
WFAllowedCharacterSet alphanumericsPlus(const char* extra) {
  WFAllowedCharacterSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (const char* p = extra; *p != '\0'; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

// Unreserved characters, sub-delimiters, ":" and "@": what a path segment may hold as it is.
constexpr const char* kSegmentExtra = "-._~!$&'()*+,;=:@";
// The query component's set without "&", "=" and "+", which would add or alter parameters.
constexpr const char* kQueryExtra = "-._~!$'()*,;:@/?";

}  // namespace

std::string wf_encodePathSegment(const std::string& value) {
  // Dot segments would be removed or climb a level when the reference is resolved.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  static const WFAllowedCharacterSet allowed = alphanumericsPlus(kSegmentExtra);
  return wf_percentEncode(value, allowed);
}

std::string wf_encodeQueryComponent(const std::string& value) {
  static const WFAllowedCharacterSet allowed = alphanumericsPlus(kQueryExtra);
  return wf_percentEncode(value, allowed);
}

std::string wf_encodeAllButAlphanumerics(const std::string& value) {
  static const WFAllowedCharacterSet allowed = alphanumericsPlus("");
  return wf_percentEncode(value, allowed);
}
