#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wrenfeather::platform {

// Facts about the device. Thread-safe.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string systemName() const = 0;     // e.g. "iOS"
  virtual std::string systemVersion() const = 0;  // e.g. "16.0"
  virtual std::string model() const = 0;
  // The operating system's machine identifier (uname's machine field).
  virtual std::string machine() const = 0;
  // Preferred languages as language tags, most preferred first; may be empty.
  virtual std::vector<std::string> preferredLanguages() const = 0;
  // The local time zone's offset from GMT in whole seconds (signed), read at each call.
  virtual long timeZoneOffsetSeconds() const = 0;

  // True when systemVersion() compares at least "major.minor" (numeric, part by part).
  bool systemVersionAtLeast(int major, int minor = 0) const;

  static std::shared_ptr<Device> current();
  static void setCurrent(std::shared_ptr<Device> device);
};

}  // namespace wrenfeather::platform
