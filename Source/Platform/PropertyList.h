#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Platform/Error.h"

namespace wrenfeather::platform {

// Property lists <-> JSON values, through libplist. Thread-safe (no shared state); never throws.
//
// Mapping: dictionary <-> object, array <-> array, string <-> string, boolean <-> boolean,
// integer <-> integer (values above the signed 64-bit range read as unsigned), real <-> float,
// data <-> json binary. Dates read as a number of seconds since 1970; UIDs read as unsigned
// integers. Nesting deeper than kPropertyListMaxDepth, and a dictionary of more than
// kPropertyListMaxDictionaryEntries entries, are refused both ways: libplist's time to read or
// build a dictionary grows with the square of its entries, so a damaged or hostile file could
// hold up its reader for minutes.

inline constexpr int kPropertyListMaxDepth = 512;
inline constexpr std::size_t kPropertyListMaxDictionaryEntries = 100'000;
// Cocoa's "property list cannot be written" code, used when a value has no plist form.
inline constexpr long kPropertyListWriteInvalidError = 3851;

// Parses a property list in any encoding libplist reads (XML, binary). On failure returns
// nullopt and sets *error (kCocoaErrorDomain, kPropertyListReadCorruptError) when given.
std::optional<nlohmann::json> parsePropertyList(const std::vector<std::uint8_t>& bytes,
                                                ErrorPtr* error = nullptr);

// Encodes `value` as an XML property list (UTF-8). Fails (nullopt, *error set to
// kCocoaErrorDomain / kPropertyListWriteInvalidError) when a null, a NaN or an infinity appears
// anywhere inside, or the nesting is too deep.
std::optional<std::vector<std::uint8_t>> writeXMLPropertyList(const nlohmann::json& value,
                                                              ErrorPtr* error = nullptr);

// Encodes one dictionary again and again, as a store rewriting its file does, giving exactly the
// bytes of writeXMLPropertyList. It keeps the tree of the last encoding: while the keys stay the
// same only the values that changed are built again (building a whole dictionary costs libplist
// a look-up per key over the keys before it). Not thread-safe: one per store, under its lock.
class PropertyListWriter {
 public:
  std::optional<std::vector<std::uint8_t>> write(const nlohmann::json& dictionary,
                                                 ErrorPtr* error = nullptr);

 private:
  bool patch(const nlohmann::json& dictionary);
  void forget();

  std::shared_ptr<void> tree_;  // libplist's tree of `encoded_`, or null
  nlohmann::json encoded_;
};

}  // namespace wrenfeather::platform
