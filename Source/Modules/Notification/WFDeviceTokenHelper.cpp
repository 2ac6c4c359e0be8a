/*
 * Walks the text with one index that moves by one over a separator and by two over a pair. "<0A
 * 1b>" gives the bytes 10 and 27; "a b" gives 10 alone, as the space is consumed with the "a".
 */
#include "Modules/Notification/WFDeviceTokenHelper.h"

#include <cctype>
#include <cstdlib>

std::vector<std::uint8_t> WFDeviceTokenHelper::hexStringToData(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (!std::isxdigit(c)) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char pair[3] = {static_cast<char>(c),
                          static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1]))),
                          '\0'};
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16)));
    i += 2;
  }
  return bytes;
}
