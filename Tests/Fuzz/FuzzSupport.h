#pragma once

// Shared pieces of the fuzz targets: a quiet logger and a percent decoder.

#include <cstdint>
#include <optional>
#include <string>

#include "Core/Logging/WFLog.h"

namespace fuzz {

// Logging at OFF keeps the targets fast; the log queue still exists.
inline void quietLogs() {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict decoder: every "%" must start a two-digit escape.
inline std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace fuzz
