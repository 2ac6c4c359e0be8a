#pragma once

#include <mutex>
#include <string>

#include <wrenfeather/Platform/Mutex.h>
#include <wrenfeather/Platform/SystemLog.h>

namespace wrenfeather::platform {

// The unified log goes to syslog(3) as "[subsystem:category] text", and is also copied to stderr
// as "[subsystem:category] type: text" (type: error, default, info, debug) when stderr is a
// terminal or WRENFEATHER_LOG_STDERR is "1", so a developer at a terminal sees the lines.
// Console lines go to stderr. Every stderr line is one whole write. Thread-safe.
class LinuxSystemLog final : public SystemLog {
 public:
  // Copies unified-log lines to stderr as the environment says (see above), decided here.
  LinuxSystemLog();
  explicit LinuxSystemLog(bool unifiedToStderr);

  void unifiedLog(LogType type, const std::string& subsystem, const std::string& category,
                  const std::string& text) override;
  void consoleLog(const std::string& line) override;

  bool copiesUnifiedLogToStderr() const { return unifiedToStderr_; }
  // The environment's rule, read now.
  static bool stderrWanted();

 private:
  void writeStderr(std::string line);

  const bool unifiedToStderr_;
  Mutex consoleMutex_;
};

}  // namespace wrenfeather::platform
