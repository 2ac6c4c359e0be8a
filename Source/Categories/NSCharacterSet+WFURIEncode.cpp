#include "Categories/NSCharacterSet+WFURIEncode.h"

namespace {

WFAllowedCharacterSet alphanumericsPlus(const char* extra) {
  WFAllowedCharacterSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (const char* p = extra; *p != '\0'; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

}  // namespace

const WFAllowedCharacterSet& wf_URIComponentAllowedCharacterSet() {
  // Function-local statics are initialised once, thread-safely.
  static const WFAllowedCharacterSet set = alphanumericsPlus("-_.!~*'()");
  return set;
}

const WFAllowedCharacterSet& wf_formURLEncodingAllowedCharacterSet() {
  static const WFAllowedCharacterSet set = alphanumericsPlus("-_.*");
  return set;
}

std::string wf_percentEncode(const std::string& text, const WFAllowedCharacterSet& allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (allowed[byte]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string wf_percentEncodeURIComponent(const std::string& text) {
  return wf_percentEncode(text, wf_URIComponentAllowedCharacterSet());
}

std::string wf_percentEncodeForm(const std::string& text) {
  return wf_percentEncode(text, wf_formURLEncodingAllowedCharacterSet());
}
