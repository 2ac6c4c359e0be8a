#include "Platform/Simulated/CapturingSystemLog.h"

namespace wrenfeather::platform {

void CapturingSystemLog::unifiedLog(LogType type, const std::string& subsystem,
                                    const std::string& category, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(Line{type, subsystem, category, text});
}

void CapturingSystemLog::consoleLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  consoleLines_.push_back(line);
}

std::vector<CapturingSystemLog::Line> CapturingSystemLog::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturingSystemLog::consoleLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consoleLines_;
}

bool CapturingSystemLog::contains(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  for (const auto& line : consoleLines_) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturingSystemLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  consoleLines_.clear();
}

}  // namespace wrenfeather::platform
