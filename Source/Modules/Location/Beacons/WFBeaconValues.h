#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wrenfeather::platform {
class FileSystem;
}

namespace wrenfeather {

// Readers for values that come from the service or a stored file, where any entry may be of the
// wrong type, huge, or missing. None of them throws.

// `value` with every part that has no property-list form left out: nulls, NaN and infinite
// numbers, and containers nested deeper than a property list may be, wherever they appear inside
// objects and arrays. nullopt when `value` itself has none.
std::optional<nlohmann::json> propertyListForm(const nlohmann::json& value);

// What a store finds in its file at load.
struct StoredDictionary {
  std::optional<nlohmann::json> dictionary;  // the file's dictionary, in its property-list form
  bool unreadable = false;  // the file could not be read: keep it and write nothing over it
};
// Loads the property-list dictionary at `path` (named `fileName` in the WARN line an unreadable
// file gives), first removing the temporaries a writer killed mid-write left. Bytes that do not
// hold a dictionary give none.
StoredDictionary loadStoredDictionary(platform::FileSystem& fileSystem, const std::string& path,
                                      const char* fileName);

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
