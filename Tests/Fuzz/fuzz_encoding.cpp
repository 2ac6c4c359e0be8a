// Form and URI-component encoding: the output uses only allowed bytes and escapes, and decoding
// gives back the input.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "FuzzSupport.h"

namespace {

void check(const std::string& input, const std::string& encoded, const WFAllowedCharacterSet& set) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(encoded[i]);
    if (byte == '%') continue;
    if (!set[byte] && !std::isxdigit(byte)) std::abort();
  }
  const auto decoded = fuzz::percentDecode(encoded);
  if (!decoded || *decoded != input) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check(input, wf_percentEncodeForm(input), wf_formURLEncodingAllowedCharacterSet());
  check(input, wf_percentEncodeURIComponent(input), wf_URIComponentAllowedCharacterSet());
  return 0;
}
