#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/Error.h>
#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {

// A bundle whose Info.plist values come from a JSON dictionary or an Info.plist file (any
// property-list encoding), with an optional resources folder. Thread-safe; the setters are host
// controls.
class PlistBundle final : public Bundle {
 public:
  // An empty bundle: no Info.plist values, no resources.
  PlistBundle();
  // `info` must be a JSON object (anything else counts as empty).
  explicit PlistBundle(nlohmann::json info,
                       std::optional<std::string> resourceFolder = std::nullopt);
  // Reads the Info.plist at `infoPlistPath`; null (and *error set) when the file cannot be read
  // or does not hold a dictionary.
  static std::shared_ptr<PlistBundle> fromInfoPlistFile(
      const std::string& infoPlistPath, std::optional<std::string> resourceFolder = std::nullopt,
      ErrorPtr* error = nullptr);

  std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const override;
  // `name` and `type` must not hold "/", "\\" or NUL, nor be "." or ".."; an empty type means
  // the file is `name` itself. Returns the path only for an existing regular file.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const override;

  // Host controls.
  void setInfoValue(const std::string& key, nlohmann::json value);
  void removeInfoValue(const std::string& key);
  void setInfoDictionary(nlohmann::json info);
  nlohmann::json infoDictionary() const;
  void setResourceFolder(std::optional<std::string> folder);
  std::optional<std::string> resourceFolder() const;

 private:
  mutable Mutex mutex_;
  nlohmann::json info_ WF_GUARDED_BY(mutex_) = nlohmann::json::object();
  std::optional<std::string> resourceFolder_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
