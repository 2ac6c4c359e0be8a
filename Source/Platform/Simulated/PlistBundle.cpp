/*
 * Serves info values from a JSON object held in memory and finds resource files in an ordinary
 * folder on disk. The object comes from the caller or from a property-list file that is parsed
 * once, so later changes to that file are not noticed. One mutex guards both the object and the
 * folder path, and the getters return copies made under it.
 */
#include "Platform/Simulated/PlistBundle.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/FileSystem.h"
#include "Platform/Mutex.h"
#include "Platform/PropertyList.h"

namespace wrenfeather::platform {

namespace {

// A resource name part must name a file inside the resources folder, never a path out of it.
bool isSafeNamePart(const std::string& part) {
  if (part == "." || part == "..") return false;
  // The length 3 keeps the NUL in the set. Without it the set would end after the backslash, and a
  // name holding a NUL would pass here and be cut short at c_str() below.
  return part.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

PlistBundle::PlistBundle() = default;

PlistBundle::PlistBundle(nlohmann::json info, std::optional<std::string> resourceFolder)
    : info_(info.is_object() ? std::move(info) : nlohmann::json::object()),
      resourceFolder_(std::move(resourceFolder)) {}

std::shared_ptr<PlistBundle> PlistBundle::fromInfoPlistFile(
    const std::string& infoPlistPath, std::optional<std::string> resourceFolder, ErrorPtr* error) {
  std::ifstream in(infoPlistPath, std::ios::binary);
  if (!in) {
    // Opening a stream need not set errno, so a zero is reported as ENOENT.
    if (error) *error = Error::fromErrno("read " + infoPlistPath, errno ? errno : ENOENT);
    return nullptr;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  // The parser fills in *error itself; only a root of the wrong type needs an error made here.
  auto info = parsePropertyList(bytes, error);
  if (!info) return nullptr;
  if (!info->is_object()) {
    if (error) {
      *error = Error::make(kCocoaErrorDomain, kPropertyListReadCorruptError,
                           "Info.plist does not hold a dictionary");
    }
    return nullptr;
  }
  return std::make_shared<PlistBundle>(std::move(*info), std::move(resourceFolder));
}

std::optional<nlohmann::json> PlistBundle::objectForInfoDictionaryKey(
    const std::string& key) const {
  MutexLock lock(mutex_);
  const auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return *found;
}

std::optional<std::string> PlistBundle::pathForResource(const std::string& name,
                                                        const std::string& type) const {
  if (name.empty() || !isSafeNamePart(name) || !isSafeNamePart(type)) return std::nullopt;
  const std::string file = type.empty() ? name : name + "." + type;
  if (!isSafeNamePart(file)) return std::nullopt;
  // A copy of the folder is taken under the lock, so the disk is asked without holding the mutex.
  std::optional<std::string> folder = resourceFolder();
  if (!folder) return std::nullopt;
  const std::string path = joinPath(*folder, file);
  struct stat info {};
  // stat() follows symbolic links, so a link to a regular file counts, while a directory does not.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}

void PlistBundle::setInfoValue(const std::string& key, nlohmann::json value) {
  MutexLock lock(mutex_);
  // The constructor and setInfoDictionary() keep info_ an object; operator[] with a string key
  // throws on an array.
  info_[key] = std::move(value);
}

void PlistBundle::removeInfoValue(const std::string& key) {
  MutexLock lock(mutex_);
  info_.erase(key);
}

void PlistBundle::setInfoDictionary(nlohmann::json info) {
  MutexLock lock(mutex_);
  info_ = info.is_object() ? std::move(info) : nlohmann::json::object();
}

nlohmann::json PlistBundle::infoDictionary() const {
  MutexLock lock(mutex_);
  return info_;
}

void PlistBundle::setResourceFolder(std::optional<std::string> folder) {
  MutexLock lock(mutex_);
  resourceFolder_ = std::move(folder);
}

std::optional<std::string> PlistBundle::resourceFolder() const {
  MutexLock lock(mutex_);
  return resourceFolder_;
}

}  // namespace wrenfeather::platform
