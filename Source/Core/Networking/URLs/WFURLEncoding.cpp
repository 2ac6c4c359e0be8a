#include "Core/Networking/URLs/WFURLEncoding.h"

#include <cstring>

namespace {

bool isAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) {
  return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c); }

void appendEncoded(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

template <typename Allowed>
std::string encode(const std::string& value, Allowed allowed) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (allowed(c)) {
      out += static_cast<char>(c);
    } else {
      appendEncoded(out, c);
    }
  }
  return out;
}

}  // namespace

std::string wf_encodePathSegment(const std::string& value) {
  // Dot segments would be removed or climb a level when the reference is resolved.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return encode(value, [](unsigned char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@';
  });
}

std::string wf_encodeQueryComponent(const std::string& value) {
  return encode(value, [](unsigned char c) {
    if (c == '&' || c == '=' || c == '+') return false;
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?';
  });
}

std::string wf_encodeAllButAlphanumerics(const std::string& value) {
  return encode(value, isAlphanumeric);
}
