#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The library's two percent-encoding character sets and the encoders over them. Each set is built
// once per process and then shared read-only; every function is safe from any thread.

// Byte-indexed membership: true where the byte is sent as it is.
using WFAllowedCharacterSet = std::array<bool, 256>;

// ASCII letters and digits plus the bytes of `extra`.
WFAllowedCharacterSet wf_alphanumericsPlus(const char* extra);

// "-_.!~*'()" plus ASCII letters and digits.
const WFAllowedCharacterSet& wf_URIComponentAllowedCharacterSet();
// "-_.*" plus ASCII letters and digits (a blank becomes %20, never "+").
const WFAllowedCharacterSet& wf_formURLEncodingAllowedCharacterSet();

// Every byte of the UTF-8 text outside `allowed` becomes "%" and two upper-case hex digits.
std::string wf_percentEncode(const std::string& text, const WFAllowedCharacterSet& allowed);
// The same, appended to `out` (a request body is built in place, without an encoded copy).
void wf_appendPercentEncoded(std::string_view text, const WFAllowedCharacterSet& allowed,
                             std::vector<std::uint8_t>& out);
std::string wf_percentEncodeURIComponent(const std::string& text);
std::string wf_percentEncodeForm(const std::string& text);
