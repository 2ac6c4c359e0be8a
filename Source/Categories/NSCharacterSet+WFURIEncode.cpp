/*
 * Percent-encodes text byte by byte against a 256-entry table of the bytes that may stay. The
 * tables are built on first use, and both encoders work alike: reserve three output bytes per
 * input byte, write through a pointer, then cut the unused tail.
 */
#include "Categories/NSCharacterSet+WFURIEncode.h"

WFAllowedCharacterSet wf_alphanumericsPlus(const char* extra) {
  WFAllowedCharacterSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  // The cast keeps a char above 0x7F from becoming a negative index.
  for (const char* p = extra; *p != '\0'; ++p) set[static_cast<unsigned char>(*p)] = true;
  return set;
}

const WFAllowedCharacterSet& wf_URIComponentAllowedCharacterSet() {
  // Function-local statics are initialised once, thread-safely.
  static const WFAllowedCharacterSet set = wf_alphanumericsPlus("-_.!~*'()");
  return set;
}

const WFAllowedCharacterSet& wf_formURLEncodingAllowedCharacterSet() {
  // Unlike the URI component set, this one leaves out "!", "~", "'", "(" and ")", so they are
  // escaped.
  static const WFAllowedCharacterSet set = wf_alphanumericsPlus("-_.*");
  return set;
}

std::string wf_percentEncode(const std::string& text, const WFAllowedCharacterSet& allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every request body passes through here: write into a buffer sized for the worst case.
  std::string out(text.size() * 3, '\0');
  char* next = out.data();
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (allowed[byte]) {
      *next++ = ch;
    } else {
      next[0] = '%';
      // High four bits first, then the low four: a blank, 0x20, becomes "%20", and the two UTF-8
      // bytes of "é" become "%C3%A9".
      next[1] = kHex[byte >> 4];
      next[2] = kHex[byte & 0x0F];
      next += 3;
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

void wf_appendPercentEncoded(std::string_view text, const WFAllowedCharacterSet& allowed,
                             std::vector<std::uint8_t>& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t start = out.size();
  // Growing may move the buffer, so `text` must not point into `out`, and the write pointer is
  // taken afterwards. Bytes before `start` are kept.
  out.resize(start + text.size() * 3);
  std::uint8_t* next = out.data() + start;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (allowed[byte]) {
      *next++ = byte;
    } else {
      next[0] = '%';
      next[1] = static_cast<std::uint8_t>(kHex[byte >> 4]);
      next[2] = static_cast<std::uint8_t>(kHex[byte & 0x0F]);
      next += 3;
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
}

std::string wf_percentEncodeURIComponent(const std::string& text) {
  return wf_percentEncode(text, wf_URIComponentAllowedCharacterSet());
}

std::string wf_percentEncodeForm(const std::string& text) {
  return wf_percentEncode(text, wf_formURLEncodingAllowedCharacterSet());
}
