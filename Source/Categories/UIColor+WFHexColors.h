#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Color.h"

// Colour from "#rgb", "rgb", "#rrggbb" or "rrggbb" (hex digits of either case) with alpha 1.0.
// Nothing for no text, empty text or any other length (lengths count UTF-16 code units).
std::optional<wrenfeather::platform::Color> wf_colorWithHexString(
    const std::optional<std::string>& text);
std::optional<wrenfeather::platform::Color> wf_colorWithHexString(
    const std::optional<std::string>& text, double alpha);

namespace wrenfeather {

// Each component divided by 255 in single precision; alpha unchanged.
platform::Color colorWith8BitRed(long red, long green, long blue, double alpha);

// A 4-character text "#abc" becomes "#aabbcc"; any other text is returned unchanged.
std::string hexStringTransformFromThreeCharacters(const std::string& text);

// Reads an optional "0x" prefix, then hex digits up to the first other character; 0 when no
// digit is read; UINT32_MAX when the value does not fit.
std::uint32_t hexValueToUnsigned(const std::string& text);

}  // namespace wrenfeather
