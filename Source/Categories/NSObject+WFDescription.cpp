/*
 * Renders JSON values as readable text. wf_description formats scalars itself and leaves objects
 * and arrays to the library's dump, after checking their depth because dump recurses. Values
 * nested too deep are first copied by truncatedCopy, which cuts them at the limit.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSObject+WFDescription.h"

// NaN and infinities return first because the exponent search below needs an 'e' in the text.
std::string wf_describeDouble(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest digits that read back as the same value, laid out as "%g" would lay them out:
  // plain notation for exponents -4..16, otherwise "d.ddde+XX".
  char sci[64];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
  const std::size_t e = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // 0.1 is "1e-01" in scientific form, exponent -1, so it is written again as "0.1"; 1e20 has
  // exponent 20 and keeps "1e+20".
  if (exponent < -4 || exponent >= 17) return std::string(text);
  // Ample room: only exponents -4 to 16 get here, so the plain form stays short.
  char fixed[400];
  const auto plain = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  return std::string(fixed, plain.ptr);
}

namespace {

std::string describeBytes(const nlohmann::json::binary_t& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "<";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The blank goes before bytes 4, 8 and so on, so none trails after the last group.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  out += '>';
  return out;
}

// A copy of `value` whose containers past kWFMaxJSONDepth are each replaced by the marker text,
// made with its own stack: the dump that follows then recurses at most that deep.
nlohmann::json truncatedCopy(const nlohmann::json& value) {
  nlohmann::json root;
  // Each entry pairs a source node with the place its copy goes; depths runs in step with it, so
  // both must be pushed and popped together.
  std::vector<std::pair<const nlohmann::json*, nlohmann::json*>> pending{{&value, &root}};
  std::vector<int> depths{1};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    const int depth = depths.back();
    pending.pop_back();
    depths.pop_back();
    if (!from->is_structured()) {
      *to = *from;
    } else if (depth > kWFMaxJSONDepth) {
      *to = kWFDescriptionTooDeepMarker;
    } else if (from->is_object()) {
      *to = nlohmann::json::object();
      for (const auto& [key, element] : from->items()) {
        // Inserting further keys does not move elements already in the object, so the stored
        // pointer stays valid.
        pending.emplace_back(&element, &(*to)[key]);
        depths.push_back(depth + 1);
      }
    } else {
      *to = nlohmann::json::array();
      // Sized in full before any address is taken: growing the array later would move its elements
      // and leave pending with dangling pointers.
      to->get_ref<nlohmann::json::array_t&>().resize(from->size());
      for (std::size_t i = 0; i < from->size(); ++i) {
        pending.emplace_back(&(*from)[i], &(*to)[i]);
        depths.push_back(depth + 1);
      }
    }
  }
  return root;
}

}  // namespace

std::string wf_description(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "(null)";
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return wf_describeDouble(value.get<double>());
    case nlohmann::json::value_t::binary:
      return describeBytes(value.get_binary());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      // Inside containers the library's own formats apply: 3.0 alone gives "3", but in an array it
      // gives "3.0", and true stays "true".
      break;
  }
  try {
    if (!wf_isWithinJSONDepth(value)) {
      return truncatedCopy(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // Reached when copying or dumping throws, for example when memory runs out.
    return "(unprintable)";
  }
}
