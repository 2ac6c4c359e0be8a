#include <utf8.h>

#include <cstring>

#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSString+WFPercentDecoding.h"

std::optional<std::string> wf_stringByRemovingPercentEncoding(const std::string& text) {
  std::string bytes(text.size(), '\0');  // never longer than the text
  char* out = bytes.data();
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    if (*in == '%') {
      // An escape: two hexadecimal digits must follow.
      if (end - in < 3) return std::nullopt;
      const int high = wrenfeather::hexDigitValue(in[1]);
      const int low = wrenfeather::hexDigitValue(in[2]);
      if (high < 0 || low < 0) return std::nullopt;
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
      continue;
    }
    // Copies the run up to the next escape whole: long texts with few escapes cost little.
    const void* escape = std::memchr(in, '%', static_cast<std::size_t>(end - in));
    const char* runEnd = escape != nullptr ? static_cast<const char*>(escape) : end;
    std::memcpy(out, in, static_cast<std::size_t>(runEnd - in));
    out += runEnd - in;
    in = runEnd;
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  // ASCII is valid UTF-8: only text with other bytes needs the validator, which costs several
  // times more a byte than this look.
  unsigned char highBits = 0;
  for (const char c : bytes) highBits |= static_cast<unsigned char>(c);
  if (highBits >= 0x80 && !utf8::is_valid(bytes.begin(), bytes.end())) return std::nullopt;
  return bytes;
}
