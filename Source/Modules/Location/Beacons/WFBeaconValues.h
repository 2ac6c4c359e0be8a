#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Settings/WFPropertyListFile.h"

namespace wrenfeather {

// Readers for values that come from the service or a stored file, where any entry may be of the
// wrong type, huge, or missing. None of them throws.

// The beacon rules' number readers: the shared ones (NSDictionary+WFValues.h) narrowed to numbers
// alone, booleans and text giving nothing, and NaN nothing rather than 0.

// The integer value of a number (reals truncated towards zero), saturated to the signed 64-bit
// range; nullopt for NaN and for anything that is not a number (booleans and text included).
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
// A finite or infinite number as a real; nullopt for NaN and for anything that is not a number.
std::optional<double> realValue(const nlohmann::json& value);
// True for the boolean true and for a number other than 0; false for everything else.
bool boolValue(const nlohmann::json& value);

// a * b and a + b, saturated to the signed 64-bit range.
std::int64_t saturatedMultiply(std::int64_t a, std::int64_t b);
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b);

// `text` with its ASCII letters in upper case.
std::string asciiUpper(std::string text);

}  // namespace wrenfeather
