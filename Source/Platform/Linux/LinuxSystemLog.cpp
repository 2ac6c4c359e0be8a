/*
 * Sends unified log lines to syslog and console lines to stderr. The copy flag is fixed at
 * construction; when set, a unified line also goes through the stderr writer that console lines
 * use. That writer holds one mutex per line, so lines from threads sharing this object do not
 * interleave.
 */
#include "Platform/Linux/LinuxSystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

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
  // Reached only by a value outside the enumerators; it is logged like Default.
  return LOG_NOTICE;
}

const char* nameOf(LogType type) {
  switch (type) {
    case LogType::Error:
      return "error";
    case LogType::Default:
      return "default";
    case LogType::Info:
      return "info";
    case LogType::Debug:
      return "debug";
  }
  return "default";
}

}  // namespace

bool LinuxSystemLog::stderrWanted() {
  const char* wanted = std::getenv("WRENFEATHER_LOG_STDERR");
  // Only "1" forces copying. Any other value, "0" included, falls through to the terminal test and
  // cannot turn copying off there.
  if (wanted && std::strcmp(wanted, "1") == 0) return true;
  return ::isatty(STDERR_FILENO) == 1;
}

LinuxSystemLog::LinuxSystemLog() : LinuxSystemLog(stderrWanted()) {}

LinuxSystemLog::LinuxSystemLog(bool unifiedToStderr) : unifiedToStderr_(unifiedToStderr) {}

void LinuxSystemLog::unifiedLog(LogType type, const std::string& subsystem,
                                const std::string& category, const std::string& text) {
  // The ident is process-wide state, so the subsystem and category travel in the message.
  // The text is passed as an argument, never as the format.
  syslog(LOG_USER | priorityOf(type), "[%s:%s] %s", subsystem.c_str(), category.c_str(),
         text.c_str());
  if (unifiedToStderr_) {
    writeStderr("[" + subsystem + ":" + category + "] " + nameOf(type) + ": " + text);
  }
}

void LinuxSystemLog::consoleLog(const std::string& line) { writeStderr(line); }

// Taken by value so the newline joins the line before the lock is taken.
void LinuxSystemLog::writeStderr(std::string whole) {
  whole += '\n';
  MutexLock lock(consoleMutex_);
  const char* data = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    // A write may accept only part: if 60 of 100 bytes go out, the loop sends the remaining 40
    // under the same lock.
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing stderr
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace wrenfeather::platform
