#pragma once

#include <string>
#include <utility>

#include "Core/Logging/WFLog.h"
#include "Platform/Error.h"

namespace wrenfeather {

// The log of a store's whole-file writes: one ERROR line when writing starts failing and one when
// it works again, so that no write is lost in silence and a full disk does not flood the log.
// Not thread-safe: the owner calls it under its own lock, right after each write.
class FileWriteLog {
 public:
  explicit FileWriteLog(std::string fileName) : fileName_(std::move(fileName)) {}

  // `error`: what the write returned (null when it succeeded).
  void record(const platform::ErrorPtr& error) {
    if (error) {
      if (failing_) return;
      failing_ = true;
      WFLogMessage(WFLogLevelError,
                   "File " + fileName_ + " could not be written (" + error->description + ")");
      return;
    }
    if (!failing_) return;
    failing_ = false;
    WFLogMessage(WFLogLevelError, "File " + fileName_ + " could be written again");
  }

  bool failing() const { return failing_; }

 private:
  std::string fileName_;
  bool failing_ = false;
};

}  // namespace wrenfeather
