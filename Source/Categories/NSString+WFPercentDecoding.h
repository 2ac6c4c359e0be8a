#pragma once

#include <optional>
#include <string>

// Percent decoding: every "%" followed by two hexadecimal digits (either case) becomes that byte;
// every other character, "+" included, stays as it is. Nothing when a "%" is not followed by two
// hexadecimal digits or when the decoded bytes are not well-formed UTF-8. Safe from any thread.
std::optional<std::string> wf_stringByRemovingPercentEncoding(const std::string& text);
