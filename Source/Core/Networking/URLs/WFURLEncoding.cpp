#include "Core/Networking/URLs/WFURLEncoding.h"

#include "Categories/NSCharacterSet+WFURIEncode.h"

namespace {

// Unreserved characters, sub-delimiters, ":" and "@": what a path segment may hold as it is.
constexpr const char* kSegmentExtra = "-._~!$&'()*+,;=:@";
// The query component's set without "&", "=" and "+", which would add or alter parameters.
constexpr const char* kQueryExtra = "-._~!$'()*,;:@/?";

}  // namespace

std::string wf_encodePathSegment(const std::string& value) {
  // Dot segments would be removed or climb a level when the reference is resolved.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  static const WFAllowedCharacterSet allowed = wf_alphanumericsPlus(kSegmentExtra);
  return wf_percentEncode(value, allowed);
}

std::string wf_encodeQueryComponent(const std::string& value) {
  static const WFAllowedCharacterSet allowed = wf_alphanumericsPlus(kQueryExtra);
  return wf_percentEncode(value, allowed);
}

std::string wf_encodeAllButAlphanumerics(const std::string& value) {
  static const WFAllowedCharacterSet allowed = wf_alphanumericsPlus("");
  return wf_percentEncode(value, allowed);
}
