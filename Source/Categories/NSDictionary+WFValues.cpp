/*
 * Looks up members of JSON values and converts values to text, integers or doubles. Member lookups
 * go through jsonMember, and the number readers pick a path by JSON type: numbers convert
 * directly, while text goes through leadingInteger or leadingDouble. Both parse without the C
 * locale, so a locale's decimal comma changes nothing. Integers out of range saturate; doubles out
 * of range become infinite or zero.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "Categories/NSDictionary+WFValues.h"

namespace wrenfeather {

namespace {

constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skipBlanks(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

// Casting NaN or an out-of-range double to an integer is undefined, so those cases return before
// the cast. 2.9 gives 2, -2.9 gives -2 and 1e300 gives kInt64Max.
std::int64_t saturated(double number) {
  if (std::isnan(number)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (number >= 9223372036854775808.0) return kInt64Max;
  if (number <= -9223372036854775808.0) return kInt64Min;
  return static_cast<std::int64_t>(number);
}

std::int64_t leadingInteger(const std::string& text) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  // Takes one sign at most: in "+-5" the minus ends the digit loop at once and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, whose range holds the magnitude of INT64_MIN.
  std::int64_t result = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With result at
    // -922337203685477580, a digit 8 passes and lands on kInt64Min, while a digit 9 raises the
    // bound to -922337203685477579 and saturates.
    if (result < (kInt64Min + digit) / 10) return negative ? kInt64Min : kInt64Max;
    result = result * 10 - digit;
  }
  if (negative) return result;
  // "9223372036854775808" accumulates to exactly kInt64Min, which has no positive counterpart to
  // negate to.
  return result == kInt64Min ? kInt64Max : -result;
}

// Whether the decimal number at the start of [first, last) lies above the range of a double
// rather than below it: its decimal exponent (integer digits, or minus the zeros after the
// point, plus the written exponent) is positive.
bool pastTheTop(const char* first, const char* last) {
  const char* p = first;
  if (p < last && *p == '-') ++p;
  long long magnitude = 0;
  bool seenDigit = false;
  bool afterPoint = false;
  for (; p < last; ++p) {
    if (*p == '.') {
      afterPoint = true;
    } else if (*p >= '0' && *p <= '9') {
      // seenDigit means a digit other than zero, so leading zeros do not count: "0012" has
      // magnitude 2 and "0.001" has -2.
      if (*p != '0') seenDigit = true;
      if (!afterPoint && seenDigit) ++magnitude;
      if (afterPoint && !seenDigit) --magnitude;
    } else {
      break;
    }
  }
  if (p < last && (*p == 'e' || *p == 'E')) {
    const long long exponent = leadingInteger(std::string(p + 1, last));
    // The written exponent may itself be saturated, so the sum is clamped. "1e400" gives 1 + 400 =
    // 401, above the range; "0.001e-400" gives -402, below it.
    magnitude = exponent > 0
                    ? (magnitude > kInt64Max - exponent ? kInt64Max : magnitude + exponent)
                    : (magnitude < kInt64Min - exponent ? kInt64Min : magnitude + exponent);
  }
  return magnitude > 0;
}

double leadingDouble(const std::string& text) {
  std::size_t i = skipBlanks(text);
  // from_chars takes no plus sign.
  if (i < text.size() && text[i] == '+') {
    // from_chars would accept the minus left after a skipped plus and read "+-5" as -5.
    if (++i < text.size() && text[i] == '-') return 0.0;
  }
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double result = 0.0;
  const auto parsed = std::from_chars(first, last, result);
  // from_chars reports overflow and underflow with the same code and leaves result untouched, so
  // pastTheTop decides between infinity and zero. parsed.ptr ends the number, which keeps trailing
  // text out of that decision.
  if (parsed.ec == std::errc::result_out_of_range) {
    const bool negative = *first == '-';
    if (pastTheTop(first, parsed.ptr)) return negative ? -HUGE_VAL : HUGE_VAL;
    return negative ? -0.0 : 0.0;
  }
  return parsed.ec == std::errc() ? result : 0.0;
}

}  // namespace

const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const nlohmann::json& jsonMemberOrNull(const nlohmann::json& object, std::string_view key) {
  // One shared null, so the returned reference does not point to a temporary when the member is
  // absent.
  static const nlohmann::json kNull;
  const nlohmann::json* value = jsonMember(object, key);
  return value ? *value : kNull;
}

std::optional<std::string> jsonText(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> jsonTextMember(const nlohmann::json& object, std::string_view key) {
  return jsonText(jsonMember(object, key));
}

std::optional<std::int64_t> integerFromNumber(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Must come before is_number_integer, which is also true for unsigned values: 2^63 would
  // otherwise wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max
                                                          : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return saturated(value.get<double>());
  return std::nullopt;
}

std::optional<std::int64_t> integerFromNumberOrText(const nlohmann::json& value) {
  if (value.is_string()) return leadingInteger(value.get_ref<const std::string&>());
  return integerFromNumber(value);
}

std::optional<double> doubleFromNumberOrText(const nlohmann::json& value) {
  // is_number is false for booleans, so they need their own branch.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return leadingDouble(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace wrenfeather
