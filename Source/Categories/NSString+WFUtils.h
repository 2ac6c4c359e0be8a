#pragma once

#include <optional>
#include <string>

#include "Platform/Error.h"

// The viewport meta tag that HTML content is given before display.
inline constexpr const char* VIEWPORT_META_TAG =
    "<meta name=\"viewport\" content=\"initial-scale=1.0\" />";

// True. Defined beside the helpers on platform types: the facade refers to it weakly, so it is
// found exactly when the helpers were linked into the application.
bool wf_helpersLinked();

// MD5 of the UTF-8 bytes up to the first NUL, as 32 lower-case hex digits.
std::string wf_md5(const std::string& text);

// True when both texts are equal once upper-cased; false when `other` is nothing. Upper-casing
// maps each character on its own (ASCII, and other letters as the C.UTF-8 locale maps them); it
// does not expand characters such as "ß" into two.
bool wf_isEqualToStringCaseInsensitive(const std::string& text,
                                       const std::optional<std::string>& other);

// Options of matchesRegex; the bits keep the platform's values.
enum WFRegularExpressionOptions : unsigned {
  WFRegularExpressionNone = 0,
  WFRegularExpressionCaseInsensitive = 1u << 0,
  WFRegularExpressionIgnoreMetacharacters = 1u << 2,  // the pattern is literal text
  WFRegularExpressionAnchorsMatchLines = 1u << 4,     // ^ and $ match at line breaks
};

namespace wrenfeather {

// True when `pattern` (ECMAScript syntax, matched on the UTF-8 bytes), compiled with `options`,
// has exactly one match in the whole of `text`. A pattern that does not compile, or a match that
// exceeds the engine's limits, gives false and sets *error (when given; it is reset to null
// otherwise). Unknown option bits are ignored.
bool matchesRegex(const std::string& text, const std::string& pattern, unsigned options,
                  platform::ErrorPtr* error = nullptr);

// `text` with every "<" and ">" trimmed from both ends and every blank removed.
std::string sanitiseDeviceToken(const std::string& text);

}  // namespace wrenfeather

// VIEWPORT_META_TAG followed directly by `html`.
std::string wf_prependHTMLStringWithViewportMetaTag(const std::string& html);

// The code points of UTF-8 text; nullopt when the text is not well-formed UTF-8.
std::optional<std::u32string> wf_decodeUTF8(const std::string& text);
