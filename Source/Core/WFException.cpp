#include "Core/WFException.h"

#include <utility>

#include "Core/Logging/WFLog.h"

WFException::WFException(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

void WFRaise(const std::string& name, const std::string& reason) {
  // Never makes the logger: the logger's own construction may raise.
  WFLog::flushShared();
  throw WFException(name, reason);
}
