#include "Modules/Location/Beacons/WFBeaconValues.h"

#include <cmath>
#include <limits>

#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace wrenfeather {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::optional<json> cleaned(const json& value, int depth) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::nullopt;
    case json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return std::nullopt;
      return value;
    case json::value_t::object: {
      if (depth >= platform::kPropertyListMaxDepth) return std::nullopt;
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto entry = cleaned(it.value(), depth + 1)) out.emplace(it.key(), std::move(*entry));
      }
      return out;
    }
    case json::value_t::array: {
      if (depth >= platform::kPropertyListMaxDepth) return std::nullopt;
      json out = json::array();
      for (const auto& element : value) {
        if (auto entry = cleaned(element, depth + 1)) out.push_back(std::move(*entry));
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

std::optional<json> propertyListForm(const json& value) { return cleaned(value, 0); }

StoredDictionary loadStoredDictionary(platform::FileSystem& fileSystem, const std::string& path,
                                      const char* fileName) {
  StoredDictionary stored;
  fileSystem.removeStaleTemporaryFiles(path);
  platform::FileContents contents = fileSystem.readFileContents(path);
  if (contents.status == platform::FileContents::Status::Failed) {
    // Not being able to read the file says nothing of its content.
    stored.unreadable = true;
    WFLogMessage(WFLogLevelWarn, std::string(fileName) + " could not be read (" +
                                     (contents.error ? contents.error->description : "") +
                                     "); left it as it is, changes stay in memory");
  } else if (contents.read()) {
    auto parsed = platform::parsePropertyList(contents.bytes);
    // A binary file may hold values the writer refuses (NaN): leave them out so that the file
    // stays writable.
    if (parsed && parsed->is_object()) stored.dictionary = propertyListForm(*parsed);
  }
  return stored;
}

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

}  // namespace wrenfeather
