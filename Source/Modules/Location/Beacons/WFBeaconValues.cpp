#include "Modules/Location/Beacons/WFBeaconValues.h"

#include <cmath>
#include <limits>

using nlohmann::json;

namespace wrenfeather {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::optional<std::int64_t> integerValue(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
    }
    case json::value_t::number_float: {
      const double v = value.get<double>();
      if (std::isnan(v)) return std::nullopt;
      // 2^63 is exactly representable; anything at or above it saturates.
      if (v >= 9223372036854775808.0) return kMax;
      if (v <= -9223372036854775808.0) return kMin;
      return static_cast<std::int64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> realValue(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  if (std::isnan(v)) return std::nullopt;
  return v;
}

bool boolValue(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  return false;
}

std::int64_t saturatedMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return out;
}

std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b < 0 ? kMin : kMax;
  return out;
}

std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

const json* findEntry(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace wrenfeather
