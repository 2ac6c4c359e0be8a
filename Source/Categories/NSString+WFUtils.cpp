/*
 * Text helpers for hashing, caseless comparison, regular expressions, device tokens, HTML and
 * UTF-8 decoding. Comparison decodes both texts with wf_decodeUTF8 and upper-cases them code point
 * by code point. matchesRegex turns engine exceptions into a false result and an optional error.
 * The only state kept between calls is a locale, loaded on first use.
 */
#include <openssl/evp.h>
#include <utf8.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <locale>
#include <regex>
#include <string_view>
#include <utility>

#include "Categories/NSString+WFUtils.h"

// Changing the tag stops the build until this length is changed with it.
static_assert(std::char_traits<char>::length(VIEWPORT_META_TAG) == 52);

bool wf_helpersLinked() { return true; }

std::string wf_md5(const std::string& text) {
  // The C-string form of the text: the digest stops at the first NUL.
  const std::size_t length = std::strlen(text.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // A failed digest, for instance where the crypto library does not offer MD5, gives empty text.
  if (EVP_Digest(text.data(), length, digest, &digestLength, EVP_md5(), nullptr) != 1) {
    return std::string();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digestLength * 2);
  for (unsigned int i = 0; i < digestLength; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

namespace {

const std::locale* utf8Locale() {
  // Loaded once, with thread-safe initialisation, and not deleted, so it can still be used while
  // the process exits. A missing locale is remembered as null and not tried again.
  static const std::locale* locale = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return nullptr;  // no such locale here: ASCII folding only
    }
  }();
  return locale;
}

char32_t upper(char32_t c) {
  // ASCII needs no locale, so it folds even when utf8Locale gives null.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  const std::locale* locale = utf8Locale();
  // Where wchar_t has 16 bits, code points above its range stay as they are, since the cast would
  // cut them.
  if (!locale || c > static_cast<char32_t>(WCHAR_MAX)) return c;
  return static_cast<char32_t>(
      std::use_facet<std::ctype<wchar_t>>(*locale).toupper(static_cast<wchar_t>(c)));
}

std::u32string upperCased(const std::string& text) {
  std::u32string points;
  if (auto decoded = wf_decodeUTF8(text)) {
    points = std::move(*decoded);
  } else {
    // Not UTF-8: fold the bytes as ASCII.
    for (char c : text) points.push_back(static_cast<unsigned char>(c));
  }
  for (auto& c : points) c = upper(c);
  return points;
}

std::string escapeRegex(const std::string& text) {
  // Nothing to destroy at exit: queues still escape text while the process exits.
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : text) {
    // "a.b" becomes "a\.b", which matches only a real dot.
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool wf_isEqualToStringCaseInsensitive(const std::string& text,
                                       const std::optional<std::string>& other) {
  if (!other) return false;
  return upperCased(text) == upperCased(*other);
}

namespace wrenfeather {

bool matchesRegex(const std::string& text, const std::string& pattern, unsigned options,
                  platform::ErrorPtr* error) {
  if (error) *error = nullptr;
  auto flags = std::regex_constants::ECMAScript;
  if (options & WFRegularExpressionCaseInsensitive) flags |= std::regex_constants::icase;
  if (options & WFRegularExpressionAnchorsMatchLines) flags |= std::regex_constants::multiline;
  const std::string source =
      (options & WFRegularExpressionIgnoreMetacharacters) ? escapeRegex(pattern) : pattern;
  try {
    const std::regex expression(source, flags);
    std::size_t matches = 0;
    // Stops at the second match, as more cannot change the answer. Empty matches count too: "a*"
    // on "aa" matches "aa" and then the empty end, which gives false.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
         it != std::sregex_iterator() && matches < 2; ++it) {
      ++matches;
    }
    return matches == 1;
  } catch (const std::exception& e) {
    // Quotes the pattern as the caller gave it, not the escaped source.
    if (error) {
      *error = platform::Error::make(platform::kCocoaErrorDomain, 2048,
                                     "The value \"" + pattern + "\" is invalid: " + e.what(),
                                     {{"NSInvalidValue", pattern}});
    }
    return false;
  }
}

// Trims first, then drops blanks: "<0a1b 2c3d>" gives "0a1b2c3d". Angle brackets between other
// characters stay, and so do tabs and line breaks.
std::string sanitiseDeviceToken(const std::string& text) {
  const std::size_t first = text.find_first_not_of("<>");
  if (first == std::string::npos) return std::string();
  // Cannot be npos, because first has already found a character to keep.
  const std::size_t last = text.find_last_not_of("<>");
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (text[i] != ' ') out += text[i];
  }
  return out;
}

}  // namespace wrenfeather

std::string wf_prependHTMLStringWithViewportMetaTag(const std::string& html) {
  return std::string(VIEWPORT_META_TAG) + html;
}

std::optional<std::u32string> wf_decodeUTF8(const std::string& text) {
  // utfcpp refuses what is not UTF-8: overlong forms, surrogates, code points past U+10FFFF,
  // stray or missing continuation bytes.
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) return std::nullopt;
  std::u32string out;
  out.reserve(text.size());
  // The unchecked conversion requires valid input, so the test above must stay before it. Empty
  // text gives an empty result, not nullopt.
  utf8::unchecked::utf8to32(text.begin(), text.end(), std::back_inserter(out));
  return out;
}
