#include "Platform/Linux/LinuxSystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int priorityOf(LogType type) {
  switch (type) {
    case LogType::Error:
      return LOG_ERR;
    case LogType::Default:
      return LOG_NOTICE;
    case LogType::Info:
      return LOG_INFO;
    case LogType::Debug:
      return LOG_DEBUG;
  }
  return LOG_NOTICE;
}

}  // namespace

void LinuxSystemLog::unifiedLog(LogType type, const std::string& subsystem,
                                const std::string& category, const std::string& text) {
  // The ident is process-wide state, so the subsystem and category travel in the message.
  // The text is passed as an argument, never as the format.
  syslog(LOG_USER | priorityOf(type), "[%s:%s] %s", subsystem.c_str(), category.c_str(),
         text.c_str());
}

void LinuxSystemLog::consoleLog(const std::string& line) {
  std::string whole = line;
  whole += '\n';
  std::lock_guard<std::mutex> lock(consoleMutex_);
  const char* data = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing stderr
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace platform
