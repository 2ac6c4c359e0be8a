#pragma once

namespace wrenfeather::platform {

// An RGBA colour: components 0..1. A plain value type; copy freely.
struct Color {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  double alpha = 1.0;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace wrenfeather::platform
