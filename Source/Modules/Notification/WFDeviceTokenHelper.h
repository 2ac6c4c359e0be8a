#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Push-token text back to bytes, for hosts that kept the text.
class WFDeviceTokenHelper {
 public:
  // Reads the lower-cased text from the start: a character that is no hexadecimal digit is
  // skipped; a digit is read with the character after it as one byte in base 16 (as far as both
  // are digits); a last single character is ignored.
  static std::vector<std::uint8_t> hexStringToData(const std::string& text);
};
