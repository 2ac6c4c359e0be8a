#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class WFSettings;
class WFURLBuilder;
class WFURLSession;

// What a configuration load hands to its callback.
enum WFConfigLoadResult : unsigned {
  WFConfigLoadResultFetched = 0,      // fetched from the service
  WFConfigLoadResultCached = 1,       // the fetch failed; loaded from the cache file
  WFConfigLoadResultUnavailable = 2,  // the fetch failed and no cache could be read
};

// Section names of the configuration.
inline constexpr const char* WFCONFIGSERVICEGEO = "geo_regions";
inline constexpr const char* WFCONFIGSERVICEBEACON = "beacon";
inline constexpr const char* WFCONFIGSERVICEPERMISSION = "permission";
inline constexpr const char* WFCONFIGSERVICEINBOX = "rich_inbox";

// The remote configuration: which optional services are enabled ("services": name -> boolean)
// and each service's settings ("configs": name -> object).
//
// A successful fetch replaces the configuration in use and the cache file "WFConfig.plist" in the
// documents folder; the cache is read only when a fetch fails. The configuration in use is one
// immutable snapshot replaced atomically: lookups may come from any thread and each sees either
// no configuration or one whole configuration. Values of the wrong kind read as absent.
class WFConfigService {
 public:
  WFConfigService(std::shared_ptr<WFSettings> settings, std::shared_ptr<WFURLBuilder> urlBuilder,
                  std::shared_ptr<WFURLSession> urlSession);

  // Fetches the configuration. The outcome is applied, and `completion` (when given) called
  // exactly once, on the HTTP session's callback queue.
  void loadConfigWithCompletion(std::function<void(WFConfigLoadResult)> completion);

  // The entry under "services": booleans and numbers are YES when non-zero; text is YES when,
  // after leading blanks, it begins with Y, y, T, t or a digit 1-9; anything else is NO.
  bool serviceEnabled(const std::string& serviceName) const;
  // The object under "configs" for the name, or nullopt.
  std::optional<nlohmann::json> serviceConfig(const std::string& serviceName) const;
  // The value under `key` of the service's section, or `defaultValue` when absent.
  nlohmann::json objectForService(const std::string& serviceName, const std::string& key,
                                  const nlohmann::json& defaultValue) const;
  // The value when it is a number (booleans as 1/0), otherwise `defaultValue`.
  nlohmann::json numberForService(const std::string& serviceName, const std::string& key,
                                  const nlohmann::json& defaultValue) const;
  // The number's integer value (truncated toward zero), otherwise `defaultValue`.
  long integerForService(const std::string& serviceName, const std::string& key,
                         long defaultValue) const;
  // Full path of the cache file; empty when the application has no documents folder.
  std::string getFilePath() const;

  // The configuration in use, or nullptr before a load has completed or without one.
  std::shared_ptr<const nlohmann::json> configDictonary() const;

 private:
  struct State;
  static void applyAnswer(const std::shared_ptr<State>& state,
                          const std::optional<nlohmann::json>& answer, bool failed,
                          const std::function<void(WFConfigLoadResult)>& completion);

  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
  // Shared with answers still in flight, which may outlive the service.
  std::shared_ptr<State> state_;
};
