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

bool isEncodableScalar(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

// Numbers must be finite, every node must have a JSON form and nesting stays within the limit
// (`value` itself standing at `level`); text is checked while dumping. Walks with its own stack: a
// host-made value may be deep.
bool isEncodable(const nlohmann::json& value, int level = 1) {
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, level}};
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

// Thrown by the builder to stop at the first container past the limit.
struct NestedTooDeep {};

// Builds the value in one pass, as a plain parse does, and stops at the first container that
// opens past the limit, so nothing deeper is ever built and nothing that walks the value later
// recurses without bound. (The parser's callback form would do the same, but it rescans the
// parent array each time an object closes, which makes long arrays quadratic.)
class DepthLimitedBuilder {
 public:
  using Json = nlohmann::json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DepthLimitedBuilder(Json& result) : dom_(result, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t elements) {
    open();
    return dom_.start_object(elements);
  }
  bool key(string_t& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    open();
    return dom_.start_array(elements);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, last_token, error);
  }

 private:
  void open() {
    if (++depth_ > kWFMaxJSONDepth) throw NestedTooDeep{};
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

wrenfeather::platform::ErrorPtr parserError(std::string description) {
  return wrenfeather::platform::Error::make(wrenfeather::platform::kCocoaErrorDomain,
                                            wrenfeather::platform::kPropertyListReadCorruptError,
                                            std::move(description));
}

void setError(wrenfeather::platform::ErrorPtr* error, wrenfeather::platform::ErrorPtr value) {
  if (error != nullptr) *error = std::move(value);
}

}  // namespace

bool wf_isWithinJSONDepth(const nlohmann::json& value) {
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kWFMaxJSONDepth) return false;
    for (const auto& element : *node) {
      if (element.is_structured()) pending.emplace_back(&element, depth + 1);
    }
  }
  return true;
}

wrenfeather::platform::ErrorPtr wf_nestedTooDeepError() {
  return parserError("JSON text is nested deeper than " + std::to_string(kWFMaxJSONDepth) +
                     " levels");
}

std::optional<nlohmann::json> wf_dictionaryWithJSON(const std::optional<std::string>& text,
                                                    wrenfeather::platform::ErrorPtr* error) {
  if (!text || text->empty()) {
    setError(error, WFError::errorWithDomain(WFErrorDomainNetwork, 0, kEmptyJSONDescription));
    return std::nullopt;
  }
  try {
    nlohmann::json value;
    DepthLimitedBuilder builder(value);
    nlohmann::json::sax_parse(*text, &builder);
    if (!value.is_object() && !value.is_array()) {
      setError(error, parserError("JSON text did not start with array or object"));
      return std::nullopt;
    }
    setError(error, nullptr);
    return value;
  } catch (const NestedTooDeep&) {
    setError(error, wf_nestedTooDeepError());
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

WFJSONTextWriter::WFJSONTextWriter(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  nlohmann::json::error_handler_t::strict) {}

bool WFJSONTextWriter::append(const nlohmann::json& value, int level) {
  // A scalar needs no walk, and most parts are scalars.
  if (value.is_structured() ? !isEncodable(value, level) : !isEncodableScalar(value)) return false;
  const std::size_t start = out_.size();
  try {
    serializer_.dump(value, false, false, 0);
    return true;
  } catch (...) {
    // Text that is not UTF-8; the caller encodes the whole value again and reports it.
  }
  out_.resize(start);
  return false;
}
