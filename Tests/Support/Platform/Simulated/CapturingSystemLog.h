#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"

namespace wrenfeather::platform {

// Records unified-log and console lines for tests instead of writing them. Thread-safe.
class CapturingSystemLog final : public SystemLog {
 public:
  struct Line {
    LogType type;
    std::string subsystem;
    std::string category;
    std::string text;
  };

  void unifiedLog(LogType type, const std::string& subsystem, const std::string& category,
                  const std::string& text) override;
  void consoleLog(const std::string& line) override;

  // Host controls.
  std::vector<Line> lines() const;                // unified-log lines, oldest first
  std::vector<std::string> consoleLines() const;  // console lines (no line break), oldest first
  // True when a unified-log or console line contains `fragment`.
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> consoleLines_;
};

}  // namespace wrenfeather::platform
