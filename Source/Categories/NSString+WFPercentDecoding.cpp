#include <utf8cpp/utf8.h>

#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSString+WFPercentDecoding.h"

std::optional<std::string> wf_stringByRemovingPercentEncoding(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = wrenfeather::hexDigitValue(text[i + 1]);
    const int low = wrenfeather::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!utf8::is_valid(out.begin(), out.end())) return std::nullopt;
  return out;
}
