/*
 * Hands out device facts held in memory behind one mutex, each getter returning a copy so that a
 * setter on another thread cannot change a value the caller is reading. The constructor takes the
 * machine from uname and turns the locale variables into language tags; later changes to the
 * environment do not alter those tags. The time-zone offset is worked out at each call instead,
 * unless a fixed one has been set.
 */
#include "Platform/Linux/LinuxDevice.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

namespace {

// An unset variable reads as "", so unset and empty are treated alike when the locale is chosen.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "en_GB.UTF-8@euro" -> "en-GB"; "C", "POSIX" and empty -> "".
std::string localeToTag(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "";
  std::string tag;
  bool first = true;
  std::size_t start = 0;
  // The <= lets a trailing separator yield one more, empty part, so "en_" gives "" rather than
  // "en".
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("_-", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty()) return "";
    for (char& c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return "";
      // The first part is lowercased, later two-character parts are uppercased and the others keep
      // their case: "zh_Hant_tw" becomes "zh-Hant-TW".
      c = static_cast<char>(
          first ? std::tolower(static_cast<unsigned char>(c))
                : (part.size() == 2 ? std::toupper(static_cast<unsigned char>(c)) : c));
    }
    if (!first) tag += '-';
    tag += part;
    first = false;
    start = end + 1;
  }
  return tag;
}

}  // namespace

LinuxDevice::LinuxDevice() {
  struct utsname names {};
  // If uname fails, machine_ stays empty until setMachine() is called.
  if (uname(&names) == 0) machine_ = names.machine;
  languages_ = languagesFromLocale(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

std::vector<std::string> LinuxDevice::languagesFromLocale(const std::string& language,
                                                          const std::string& lcAll,
                                                          const std::string& lcMessages,
                                                          const std::string& lang) {
  const std::string& locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
  const std::string localeTag = localeToTag(locale);
  std::vector<std::string> tags;
  auto add = [&tags](const std::string& tag) {
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(tag);
    }
  };
  // With LANGUAGE "de:en_GB:de" and LANG "en_GB.UTF-8" the result is "de", "en-GB": the second
  // "de" and the locale's own tag are already in the list. Entries that give no tag are skipped.
  if (!localeTag.empty()) {
    std::size_t start = 0;
    while (start <= language.size()) {
      std::size_t end = language.find(':', start);
      if (end == std::string::npos) end = language.size();
      add(localeToTag(language.substr(start, end - start)));
      start = end + 1;
    }
  }
  add(localeTag);
  return tags;
}

std::string LinuxDevice::systemName() const {
  MutexLock lock(mutex_);
  return systemName_;
}

std::string LinuxDevice::systemVersion() const {
  MutexLock lock(mutex_);
  return systemVersion_;
}

std::string LinuxDevice::model() const {
  MutexLock lock(mutex_);
  return model_;
}

std::string LinuxDevice::machine() const {
  MutexLock lock(mutex_);
  return machine_;
}

std::vector<std::string> LinuxDevice::preferredLanguages() const {
  MutexLock lock(mutex_);
  return languages_;
}

long LinuxDevice::timeZoneOffsetSeconds() const {
  {
    MutexLock lock(mutex_);
    // The lock covers just this check, so it is not held during the C library calls below.
    if (timeZoneOffset_) return *timeZoneOffset_;
  }
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  // localtime_r, unlike localtime, need not look at TZ again: follow a change of the zone.
  tzset();
  if (!localtime_r(&now, &local)) return 0;
  // Seconds east of UTC with daylight saving included, such as 3600 for UTC+1 and -18000 for
  // UTC-5.
  return local.tm_gmtoff;
}

void LinuxDevice::setSystemName(std::string name) {
  MutexLock lock(mutex_);
  systemName_ = std::move(name);
}

void LinuxDevice::setSystemVersion(std::string version) {
  MutexLock lock(mutex_);
  systemVersion_ = std::move(version);
}

void LinuxDevice::setModel(std::string model) {
  MutexLock lock(mutex_);
  model_ = std::move(model);
}

void LinuxDevice::setMachine(std::string machine) {
  MutexLock lock(mutex_);
  machine_ = std::move(machine);
}

void LinuxDevice::setPreferredLanguages(std::vector<std::string> languages) {
  MutexLock lock(mutex_);
  languages_ = std::move(languages);
}

void LinuxDevice::setTimeZoneOffsetSeconds(std::optional<long> seconds) {
  MutexLock lock(mutex_);
  timeZoneOffset_ = seconds;
}

}  // namespace wrenfeather::platform
