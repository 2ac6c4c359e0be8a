#pragma once

#include <memory>
#include <string>

namespace wrenfeather::platform {

enum class LogType { Error, Default, Info, Debug };

// The unified log and the console log. Thread-safe.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // The unified log: a subsystem identifier, a category and the message text.
  virtual void unifiedLog(LogType type, const std::string& subsystem, const std::string& category,
                          const std::string& text) = 0;
  // The console log: one line (a line break is added).
  virtual void consoleLog(const std::string& line) = 0;

  // Linux: syslog(3) and stderr, unless a host or test installed another.
  static std::shared_ptr<SystemLog> shared();
  static void setShared(std::shared_ptr<SystemLog> log);
};

}  // namespace wrenfeather::platform
