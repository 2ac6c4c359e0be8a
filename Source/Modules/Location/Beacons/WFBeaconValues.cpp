#include "Modules/Location/Beacons/WFBeaconValues.h"

#include <cmath>
#include <limits>

#include "Categories/NSDictionary+WFValues.h"

using nlohmann::json;

namespace wrenfeather {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::optional<std::int64_t> integerValue(const json& value) {
  if (!value.is_number() || (value.is_number_float() && std::isnan(value.get<double>()))) {
    return std::nullopt;
  }
  return integerFromNumber(value);
}

std::optional<double> realValue(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const auto v = doubleFromNumberOrText(value);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

bool boolValue(const json& value) {
  if (!value.is_boolean() && !value.is_number()) return false;
  return doubleFromNumberOrText(value) != 0.0;
}

std::int64_t saturatedMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // An overflowing product has no zero factor, so the signs alone tell the direction: the minimum
  // times -1 gives the maximum.
  if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return out;
}

std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b is enough to
  // choose the limit.
  if (__builtin_add_overflow(a, b, &out)) return b < 0 ? kMin : kMax;
  return out;
}

// Tests the byte range itself, so the result does not depend on the locale and UTF-8 bytes outside
// ASCII pass unchanged.
std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace wrenfeather
