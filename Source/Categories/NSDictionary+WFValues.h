#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading members, text and numbers out of values from outside (answers, payloads, stored
// files). Each reader is named after its rule; none throws, and a value of another type gives
// nothing. Safe from any thread.
namespace wrenfeather {

// The member `key` of `object`; nullptr when `object` is not an object or has no such member.
const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key);

// As jsonMember, with a null value in place of nullptr.
const nlohmann::json& jsonMemberOrNull(const nlohmann::json& object, std::string_view key);

// The text of `value`; nothing when `value` is null or not text.
std::optional<std::string> jsonText(const nlohmann::json* value);

// The text member `key` of `object`; nothing when it is absent or not text.
std::optional<std::string> jsonTextMember(const nlohmann::json& object, std::string_view key);

// The value of a hexadecimal digit of either case, -1 for any other character. Inline: decoders
// call it for every escape.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number as a whole number: booleans 1/0, integers as they are, fractions truncated toward
// zero; saturated at the signed 64-bit range (NaN gives 0). Text and other types give nothing.
std::optional<std::int64_t> integerFromNumber(const nlohmann::json& value);

// As integerFromNumber, and text read as the platform reads a whole number from text: blanks,
// an optional sign, then as many decimal digits as follow (none gives 0); saturated.
std::optional<std::int64_t> integerFromNumberOrText(const nlohmann::json& value);

// A number as a double (booleans 1/0), or text read as the platform reads a decimal number from
// text: blanks, an optional sign, then the longest decimal number that follows (none gives 0).
// The result may be infinite or NaN when the value says so ("inf", 1e400): callers that need a
// finite number check it. Other types give nothing.
std::optional<double> doubleFromNumberOrText(const nlohmann::json& value);

}  // namespace wrenfeather
