#pragma once

#include <mutex>

#include <wrenfeather/Platform/SystemLog.h>

namespace platform {

// The unified log goes to syslog(3) as "[subsystem:category] text"; console lines go to stderr,
// one whole line per write. Thread-safe.
class LinuxSystemLog final : public SystemLog {
 public:
  void unifiedLog(LogType type, const std::string& subsystem, const std::string& category,
                  const std::string& text) override;
  void consoleLog(const std::string& line) override;

 private:
  std::mutex consoleMutex_;
};

}  // namespace platform
