#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Device.h>
#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {

// The Linux device: the machine identifier from uname, preferred languages from the locale
// environment (read when made), the local time-zone offset from the C library at each call.
// The system name and version stand for the phone platform the library targets and are
// settings. The setters are host controls for tests and demos. Thread-safe.
class LinuxDevice final : public Device {
 public:
  LinuxDevice();

  std::string systemName() const override;
  std::string systemVersion() const override;
  std::string model() const override;
  std::string machine() const override;
  std::vector<std::string> preferredLanguages() const override;
  long timeZoneOffsetSeconds() const override;

  void setSystemName(std::string name);        // default "iOS"
  void setSystemVersion(std::string version);  // default "16.0"
  void setModel(std::string model);            // default "iPhone"
  void setMachine(std::string machine);        // default uname's machine field
  void setPreferredLanguages(std::vector<std::string> languages);
  // Fixes the offset that timeZoneOffsetSeconds() returns; nullopt reads the real zone again.
  void setTimeZoneOffsetSeconds(std::optional<long> seconds);

  // Language tags ("en-GB") from the locale variables, as gettext ranks them: the colon list of
  // LANGUAGE (ignored when the locale is C/POSIX or unset), then the first set of LC_ALL,
  // LC_MESSAGES, LANG. Codesets and modifiers are dropped; duplicates are removed.
  static std::vector<std::string> languagesFromLocale(const std::string& language,
                                                      const std::string& lcAll,
                                                      const std::string& lcMessages,
                                                      const std::string& lang);

 private:
  mutable Mutex mutex_;
  std::string systemName_ WF_GUARDED_BY(mutex_) = "iOS";
  std::string systemVersion_ WF_GUARDED_BY(mutex_) = "16.0";
  std::string model_ WF_GUARDED_BY(mutex_) = "iPhone";
  std::string machine_ WF_GUARDED_BY(mutex_);
  std::vector<std::string> languages_ WF_GUARDED_BY(mutex_);
  std::optional<long> timeZoneOffset_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
