#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Error.h"

// JSON text to value and back. Safe from any thread; nothing here throws.

// Containers nested deeper than this are refused, when parsing and when encoding.
inline constexpr int kWFMaxJSONDepth = 512;

// Parses UTF-8 JSON text whose top level is an object or an array (returned as it is, no type
// check). Nothing or empty text: the network error with code 0. Invalid JSON, a top level that
// is neither object nor array, or containers nested deeper than kWFMaxJSONDepth: a parser error
// (kCocoaErrorDomain, 3840). `error` may be null.
std::optional<nlohmann::json> wf_dictionaryWithJSON(const std::optional<std::string>& text,
                                                    wrenfeather::platform::ErrorPtr* error);

// True when no container in `value` is nested deeper than kWFMaxJSONDepth (the top level is
// level 1). Walks with its own stack and stops at the first container past the limit, so a
// host-made value of any depth is checked in bounded stack; check before copying, describing or
// encoding one.
bool wf_isWithinJSONDepth(const nlohmann::json& value);

// The error of a value nested deeper than kWFMaxJSONDepth: the parser error (kCocoaErrorDomain,
// 3840) that parsing such text gives.
wrenfeather::platform::ErrorPtr wf_nestedTooDeepError();

// As above, but a failure is logged at ERROR and gives an empty object.
nlohmann::json wf_dictionaryWithJSON(const std::optional<std::string>& text);

// Compact JSON text of an object or array. A value that cannot be encoded (another top level,
// NaN or infinity, binary data, text that is not UTF-8, nesting deeper than kWFMaxJSONDepth) is
// logged at ERROR and gives "".
std::string wf_asJSON(const nlohmann::json& value);

// Writes compact JSON text at the end of a text, value by value, each exactly as wf_asJSON writes
// it where it stands inside the value it encodes: for encoders that put a text together from
// parts kept already written. One writer serves many values; it must not outlive the text.
class WFJSONTextWriter {
 public:
  explicit WFJSONTextWriter(std::string& out);
  WFJSONTextWriter(const WFJSONTextWriter&) = delete;
  WFJSONTextWriter& operator=(const WFJSONTextWriter&) = delete;

  // Appends `value` as it stands at nesting level `level` (the top level is 1; an object's
  // entries stand at 2). False, with the text as it was and nothing logged, where wf_asJSON would
  // refuse the value holding it.
  bool append(const nlohmann::json& value, int level);

 private:
  std::string& out_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
};
