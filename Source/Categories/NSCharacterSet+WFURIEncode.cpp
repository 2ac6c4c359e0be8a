#include "Categories/NSCharacterSet+WFURIEncode.h"

WFAllowedCharacterSet wf_alphanumericsPlus(const char* extra) {
  WFAllowedCharacterSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (const char* p = extra; *p != '\0'; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

const WFAllowedCharacterSet& wf_URIComponentAllowedCharacterSet() {
  // Function-local statics are initialised once, thread-safely.
  static const WFAllowedCharacterSet set = wf_alphanumericsPlus("-_.!~*'()");
  return set;
}

const WFAllowedCharacterSet& wf_formURLEncodingAllowedCharacterSet() {
  static const WFAllowedCharacterSet set = wf_alphanumericsPlus("-_.*");
  return set;
}

namespace {

// Writes the encoded bytes of `text` from `next` on and returns the end. Room for three bytes per
// byte of text must be there: every byte writes three and keeps one or all of them, so the loop
// has no branch on the byte (JSON text mixes kept and encoded bytes too often to predict).
template <class Byte>
Byte* encodeInto(std::string_view text, const WFAllowedCharacterSet& allowed, Byte* next) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool keep = allowed[byte];
    next[0] = static_cast<Byte>(keep ? byte : static_cast<unsigned char>('%'));
    next[1] = static_cast<Byte>(kHex[byte >> 4]);
    next[2] = static_cast<Byte>(kHex[byte & 0x0F]);
    next += keep ? 1 : 3;
  }
  return next;
}

}  // namespace

std::string wf_percentEncode(const std::string& text, const WFAllowedCharacterSet& allowed) {
  // Every request body passes through here: write into a buffer sized for the worst case.
  std::string out(text.size() * 3, '\0');
  char* end = encodeInto(text, allowed, out.data());
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

void wf_appendPercentEncoded(std::string_view text, const WFAllowedCharacterSet& allowed,
                             std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size() * 3);
  std::uint8_t* end = encodeInto(text, allowed, out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string wf_percentEncodeURIComponent(const std::string& text) {
  return wf_percentEncode(text, wf_URIComponentAllowedCharacterSet());
}

std::string wf_percentEncodeForm(const std::string& text) {
  return wf_percentEncode(text, wf_formURLEncodingAllowedCharacterSet());
}
