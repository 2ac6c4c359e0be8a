#include "Platform/SystemLog.h"

#include <mutex>

#include "Platform/Linux/LinuxSystemLog.h"

namespace platform {

namespace {

struct SharedLog {
  std::mutex mutex;
  std::shared_ptr<SystemLog> log;
};

SharedLog& sharedLog() {
  static auto* shared = new SharedLog;  // leaked on purpose: the logger queue logs at exit
  return *shared;
}

}  // namespace

std::shared_ptr<SystemLog> SystemLog::shared() {
  auto& shared = sharedLog();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.log) shared.log = std::make_shared<LinuxSystemLog>();
  return shared.log;
}

void SystemLog::setShared(std::shared_ptr<SystemLog> log) {
  auto& shared = sharedLog();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.log = std::move(log);
}

}  // namespace platform
