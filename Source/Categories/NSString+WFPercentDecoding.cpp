#include <utf8.h>

#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSString+WFPercentDecoding.h"

std::optional<std::string> wf_stringByRemovingPercentEncoding(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  // Copies the runs between escapes whole: long texts with few escapes cost little.
  std::size_t copied = 0;
  for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', copied)) {
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = wrenfeather::hexDigitValue(text[i + 1]);
    const int low = wrenfeather::hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.append(text, copied, i - copied);
    bytes.push_back(static_cast<char>(high * 16 + low));
    copied = i + 3;
  }
  bytes.append(text, copied, std::string::npos);
  if (!utf8::is_valid(bytes.begin(), bytes.end())) return std::nullopt;
  return bytes;
}
