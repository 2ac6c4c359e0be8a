#include <cmath>
#include <exception>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Logging/WFLog.h"
#include "Core/WFError.h"

namespace {

constexpr const char* kEmptyJSONDescription = "Cannot parse JSON object from nil or empty string";

// Numbers must be finite and every node must have a JSON form; text is checked while dumping.
bool isEncodable(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      for (const auto& item : value.items()) {
        if (!isEncodable(item.value())) return false;
      }
      return true;
    case nlohmann::json::value_t::array:
      for (const auto& element : value) {
        if (!isEncodable(element)) return false;
      }
      return true;
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

void setError(platform::ErrorPtr* error, platform::ErrorPtr value) {
  if (error != nullptr) *error = std::move(value);
}

}  // namespace

std::optional<nlohmann::json> wf_dictionaryWithJSON(const std::optional<std::string>& text,
                                                    platform::ErrorPtr* error) {
  if (!text || text->empty()) {
    setError(error, WFError::errorWithDomain(WFErrorDomainNetwork, 0, kEmptyJSONDescription));
    return std::nullopt;
  }
  try {
    nlohmann::json value = nlohmann::json::parse(*text);
    if (!value.is_object() && !value.is_array()) {
      setError(error, platform::Error::make(platform::kCocoaErrorDomain,
                                            platform::kPropertyListReadCorruptError,
                                            "JSON text did not start with array or object"));
      return std::nullopt;
    }
    setError(error, nullptr);
    return value;
  } catch (const std::exception& e) {
    setError(error, platform::Error::make(platform::kCocoaErrorDomain,
                                          platform::kPropertyListReadCorruptError, e.what()));
  } catch (...) {
    setError(error, platform::Error::make(platform::kCocoaErrorDomain,
                                          platform::kPropertyListReadCorruptError,
                                          "JSON text could not be read"));
  }
  return std::nullopt;
}

nlohmann::json wf_dictionaryWithJSON(const std::optional<std::string>& text) {
  platform::ErrorPtr error;
  std::optional<nlohmann::json> value = wf_dictionaryWithJSON(text, &error);
  if (value && !error) return std::move(*value);
  WFLogMessage(WFLogLevelError, "Error converting JSON string to dictionary: " +
                                    (error ? error->description : std::string("(null)")));
  return nlohmann::json::object();
}

std::string wf_asJSON(const nlohmann::json& value) {
  if ((!value.is_object() && !value.is_array()) || !isEncodable(value)) {
    WFLogMessage(WFLogLevelError, "The dictionary is not a valid JSON object!");
    return std::string();
  }
  try {
    // Strict: text that is not UTF-8 fails here instead of being sent mangled.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    WFLogMessage(WFLogLevelError,
                 std::string("Error converting dictionary to JSON string: ") + e.what());
  } catch (...) {
    WFLogMessage(WFLogLevelError, "Error converting dictionary to JSON string: (null)");
  }
  return std::string();
}
