#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Logging/WFLog.h"
#include "Core/WFError.h"

namespace {

constexpr const char* kEmptyJSONDescription = "Cannot parse JSON object from nil or empty string";

// Numbers must be finite, every node must have a JSON form and nesting stays within the limit;
// text is checked while dumping. Walks with its own stack: a host-made value may be deep.
bool isEncodable(const nlohmann::json& value) {
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    switch (node->type()) {
      case nlohmann::json::value_t::object:
      case nlohmann::json::value_t::array:
        if (depth > kWFMaxJSONDepth) return false;
        for (const auto& element : *node) pending.emplace_back(&element, depth + 1);
        break;
      case nlohmann::json::value_t::number_float:
        if (!std::isfinite(node->get<double>())) return false;
        break;
      case nlohmann::json::value_t::binary:
      case nlohmann::json::value_t::discarded:
        return false;
      default:
        break;
    }
  }
  return true;
}

// Thrown by the parser callback to stop at the first container past the limit.
struct NestedTooDeep {};

wrenfeather::platform::ErrorPtr parserError(std::string description) {
  return wrenfeather::platform::Error::make(wrenfeather::platform::kCocoaErrorDomain,
                                            wrenfeather::platform::kPropertyListReadCorruptError,
                                            std::move(description));
}

void setError(wrenfeather::platform::ErrorPtr* error, wrenfeather::platform::ErrorPtr value) {
  if (error != nullptr) *error = std::move(value);
}

}  // namespace

std::optional<nlohmann::json> wf_dictionaryWithJSON(const std::optional<std::string>& text,
                                                    wrenfeather::platform::ErrorPtr* error) {
  if (!text || text->empty()) {
    setError(error, WFError::errorWithDomain(WFErrorDomainNetwork, 0, kEmptyJSONDescription));
    return std::nullopt;
  }
  // The callback sees the depth of each container as it opens (0 for the top level), so nothing
  // deeper than the limit is ever built and nothing that walks the value later recurses without
  // bound.
  const nlohmann::json::parser_callback_t limitDepth =
      [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kWFMaxJSONDepth) {
          throw NestedTooDeep{};
        }
        return true;
      };
  try {
    nlohmann::json value = nlohmann::json::parse(*text, limitDepth);
    if (!value.is_object() && !value.is_array()) {
      setError(error, parserError("JSON text did not start with array or object"));
      return std::nullopt;
    }
    setError(error, nullptr);
    return value;
  } catch (const NestedTooDeep&) {
    setError(error, parserError("JSON text is nested deeper than " +
                                std::to_string(kWFMaxJSONDepth) + " levels"));
  } catch (const std::exception& e) {
    setError(error, parserError(e.what()));
  } catch (...) {
    setError(error, parserError("JSON text could not be read"));
  }
  return std::nullopt;
}

nlohmann::json wf_dictionaryWithJSON(const std::optional<std::string>& text) {
  wrenfeather::platform::ErrorPtr error;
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
