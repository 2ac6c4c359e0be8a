/*
 * Parses hexadecimal colour text into platform colours. wf_colorWithHexString converts the text to
 * UTF-16, adds a missing "#", expands the three-digit form and reads three pairs of digits, which
 * colorWith8BitRed scales to fractions. The helpers at the end offer the expansion and the number
 * reading on their own for UTF-8 text.
 */
#include <limits>

#include "Categories/NSString+WFUtils.h"
#include "Categories/UIColor+WFHexColors.h"

namespace {

// Text as UTF-16 code units, as the platform counts and indexes it; nullopt for malformed UTF-8.
std::optional<std::u16string> toUTF16(const std::string& text) {
  const auto points = wf_decodeUTF8(text);
  if (!points) return std::nullopt;
  std::u16string out;
  for (char32_t cp : *points) {
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and
      // lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads an optional "0x" and then digits up to the first other character: "0x1G" gives 1, "zz"
// gives 0.
std::uint32_t hexValue(const std::u16string& text) {
  std::size_t i = 0;
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) i = 2;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Saturating inside the loop also keeps the 64-bit value from overflowing on long input.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::numeric_limits<std::uint32_t>::max();
    }
  }
  return static_cast<std::uint32_t>(value);
}

// Doubles each digit: "#f80" becomes "#ff8800". Only the length is tested, and the first unit is
// replaced by "#" whatever it was.
std::u16string expandThree(const std::u16string& text) {
  if (text.size() != 4) return text;
  return std::u16string{u'#', text[1], text[1], text[2], text[2], text[3], text[3]};
}

std::string toUTF8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Joins a surrogate pair, the reverse of toUTF16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::optional<wrenfeather::platform::Color> wf_colorWithHexString(
    const std::optional<std::string>& text) {
  return wf_colorWithHexString(text, 1.0);
}

std::optional<wrenfeather::platform::Color> wf_colorWithHexString(
    const std::optional<std::string>& text, double alpha) {
  if (!text || text->empty()) return std::nullopt;
  auto units = toUTF16(*text);
  if (!units) return std::nullopt;
  std::u16string hex = *units;
  // hex[0] exists because empty text has already returned. With the "#" in place, "f80" and "#f80"
  // both have four units.
  if (hex[0] != u'#') hex.insert(hex.begin(), u'#');
  if (hex.size() != 7 && hex.size() != 4) return std::nullopt;
  hex = expandThree(hex);
  // Reads two digits from the given index: "#ff8800" gives 255, 136 and 0 at 1, 3 and 5. Digits
  // are not validated, so "#zz0000" gives black, not nullopt.
  const auto component = [&hex](std::size_t from) {
    return static_cast<long>(hexValue(u"0x" + hex.substr(from, 2)));
  };
  return wrenfeather::colorWith8BitRed(component(1), component(3), component(5), alpha);
}

namespace wrenfeather {

// Nothing is clamped: 255 gives 1.0, 510 gives 2.0, and alpha passes through as given.
platform::Color colorWith8BitRed(long red, long green, long blue, double alpha) {
  platform::Color color;
  color.red = static_cast<float>(red) / 255.0f;
  color.green = static_cast<float>(green) / 255.0f;
  color.blue = static_cast<float>(blue) / 255.0f;
  color.alpha = alpha;
  return color;
}

std::string hexStringTransformFromThreeCharacters(const std::string& text) {
  const auto units = toUTF16(text);
  // Text that is malformed or not four units long comes back unchanged.
  if (!units || units->size() != 4) return text;
  return toUTF8(expandThree(*units));
}

// A leading "#" is not skipped: "#ff" gives 0, while "ff" and "0xff" give 255. Malformed UTF-8
// also gives 0.
std::uint32_t hexValueToUnsigned(const std::string& text) {
  const auto units = toUTF16(text);
  return units ? hexValue(*units) : 0;
}

}  // namespace wrenfeather
