#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wrenfeather::platform {

// The application bundle: its Info.plist values and resources. Thread-safe.
class Bundle {
 public:
  virtual ~Bundle() = default;
  // The Info.plist value under `key`, or nullopt when absent. Data values are json binary.
  virtual std::optional<nlohmann::json> objectForInfoDictionaryKey(
      const std::string& key) const = 0;
  // Full path of resource `name`.`type` when it exists. Names or types holding a path
  // separator or "..", are refused (nullopt).
  virtual std::optional<std::string> pathForResource(const std::string& name,
                                                     const std::string& type) const = 0;

  static std::shared_ptr<Bundle> main();
  static void setMain(std::shared_ptr<Bundle> bundle);
};

}  // namespace wrenfeather::platform
