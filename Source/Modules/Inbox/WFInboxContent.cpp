#include "Modules/Inbox/WFInboxContent.h"

#include <libxml/HTMLparser.h>
#include <utf8.h>

#include <cstdint>
#include <iterator>
#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Categories/NSString+WFUtils.h"

namespace wrenfeather {

namespace {

bool isASCIIAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
// Longer than any name libxml2 knows; a longer run of letters cannot be a reference.
constexpr std::size_t kMaxEntityName = 32;

void appendCodePoint(std::string& out, std::uint32_t codePoint) {
  if (codePoint == 0 || codePoint > kLastCodePoint ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = kReplacementCharacter;
  }
  utf8::append(static_cast<char32_t>(codePoint), std::back_inserter(out));
}

// A numeric reference starting at text[start] ("&#..."). Returns the index after ";" and sets
// `codePoint`, or 0 when the text there is no complete numeric reference.
std::size_t scanNumeric(const std::string& text, std::size_t start, std::uint32_t& codePoint) {
  std::size_t i = start + 2;
  bool hex = false;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) break;
    // Saturate past the last code point: the value only has to be known to be out of range.
    if (value <= kLastCodePoint)
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (i == digitsStart || i >= text.size() || text[i] != ';') return 0;
  codePoint = value;
  return i + 1;
}

// A named reference starting at text[start] ("&name;"). Returns the index after ";" and sets
// `codePoint`, or 0 when the name is unknown or the reference incomplete.
std::size_t scanNamed(const std::string& text, std::size_t start, std::uint32_t& codePoint) {
  std::size_t i = start + 1;
  while (i < text.size() && i - start - 1 <= kMaxEntityName && isASCIIAlnum(text[i])) ++i;
  const std::size_t length = i - start - 1;
  if (length == 0 || length > kMaxEntityName || i >= text.size() || text[i] != ';') return 0;
  const std::string name = text.substr(start + 1, length);
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  if (!entity) return 0;
  codePoint = entity->value;
  return i + 1;
}

}  // namespace

std::string unescapeHTMLCharacterReferences(std::string text) {
  if (text.find('&') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = text.find('&');
  while (i != std::string::npos) {
    std::uint32_t codePoint = 0;
    std::size_t end = 0;
    if (i + 1 < text.size() && text[i + 1] == '#') {
      end = scanNumeric(text, i, codePoint);
    } else {
      end = scanNamed(text, i, codePoint);
    }
    if (end == 0) {
      i = text.find('&', i + 1);
      continue;
    }
    out.append(text, copied, i - copied);
    appendCodePoint(out, codePoint);
    copied = end;
    i = text.find('&', end);
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::optional<std::string> inboxDisplayContent(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::optional<std::string> decoded = wf_stringByRemovingPercentEncoding(*stored);
  if (!decoded) return std::nullopt;
  return wf_prependHTMLStringWithViewportMetaTag(
      unescapeHTMLCharacterReferences(std::move(*decoded)));
}

}  // namespace wrenfeather
