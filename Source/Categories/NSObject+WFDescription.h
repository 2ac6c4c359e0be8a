#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Renders a value as the platform's "%@" does: integers in decimal, floating-point numbers in
// their shortest round-trip form ("2.5", "0.1", "3", "1e+20"), booleans "1"/"0", text as is,
// null "(null)", objects and arrays as compact JSON, bytes as "<0a1b2c3d 4e5f>" (lower-case
// hex, a blank after every four bytes). Never throws (invalid UTF-8 inside containers is
// replaced). Containers nested deeper than kWFMaxJSONDepth are each rendered as the text
// kWFDescriptionTooDeepMarker, so a value of any depth renders in bounded stack.
constexpr const char* kWFDescriptionTooDeepMarker = "(nested too deep)";

std::string wf_description(const nlohmann::json& value);

// A floating-point number as wf_description writes it.
std::string wf_describeDouble(double value);
