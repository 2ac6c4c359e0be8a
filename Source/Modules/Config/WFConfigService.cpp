#include "Modules/Config/WFConfigService.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Platform/FileSystem.h"
#include "Platform/Mutex.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace {

constexpr const char* kCacheFileName = "WFConfig.plist";

std::string cacheFilePath() {
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  if (!fileSystem) return {};
  auto folder = fileSystem->documentsDirectory();
  return folder ? wrenfeather::platform::joinPath(*folder, kCacheFileName) : std::string();
}

// The cache file as a dictionary, or nullopt when missing, unreadable or not a dictionary.
std::optional<json> readCache() {
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  const std::string path = cacheFilePath();
  if (!fileSystem || path.empty()) return std::nullopt;
  try {
    auto bytes = fileSystem->readFile(path);
    if (!bytes) return std::nullopt;
    auto value = wrenfeather::platform::parsePropertyList(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A configuration that cannot be a property list (a null inside) leaves the previous cache in
// place, silently. Returns the write error, if the file system refused the write.
wrenfeather::platform::ErrorPtr writeCache(const json& configuration) {
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  const std::string path = cacheFilePath();
  if (!fileSystem || path.empty()) return nullptr;
  try {
    auto bytes = wrenfeather::platform::writeXMLPropertyList(configuration);
    if (!bytes) return nullptr;
    return fileSystem->writeFileAtomically(path, *bytes);
  } catch (const std::exception& e) {
    return wrenfeather::platform::Error::fromErrno(
        std::string("write ") + path + " (" + e.what() + ")", ENOMEM);
  }
}

// The named entry of the object under `group`, or nullptr when either is missing or not an
// object where one is needed.
const json* entry(const std::shared_ptr<const json>& configuration, const char* group,
                  const std::string& name) {
  if (!configuration) return nullptr;
  const json* values = wrenfeather::jsonMember(*configuration, group);
  return values ? wrenfeather::jsonMember(*values, name) : nullptr;
}

// Settings of a service live under "configs", apart from its on/off switch under "services". An
// entry that is not an object counts as missing, so callers can search the result by key.
const json* section(const std::shared_ptr<const json>& configuration, const std::string& name) {
  const json* value = entry(configuration, "configs", name);
  return value && value->is_object() ? value : nullptr;
}

// Only the first character after spaces and tabs decides: "YES", " true" and "10" are true, while
// "no", "0", "off" and blank text are false.
bool textIsTrue(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

// One snapshot reference swapped whole. A mutex rather than std::atomic<std::shared_ptr>, whose
// libstdc++ form hides its lock from ThreadSanitizer.
struct WFConfigService::State {
  void store(std::shared_ptr<const json> snapshot) {
    wrenfeather::platform::MutexLock lock(mutex);
    configuration = std::move(snapshot);
  }
  std::shared_ptr<const json> load() const {
    wrenfeather::platform::MutexLock lock(mutex);
    return configuration;
  }

  // Reports a cache write: one ERROR when writes start failing, one when they work again.
  void noteCacheWrite(const wrenfeather::platform::ErrorPtr& error) {
    if (error) {
      if (!cacheWriteFailing.exchange(true)) {
        WFLogMessage(WFLogLevelError, std::string("Configuration cache ") + kCacheFileName +
                                          " could not be written (" + error->description +
                                          "); the previous cache stays");
      }
    } else if (cacheWriteFailing.exchange(false)) {
      WFLogMessage(WFLogLevelError, std::string("Configuration cache ") + kCacheFileName +
                                        " could be written again");
    }
  }

  mutable wrenfeather::platform::Mutex mutex;
  std::shared_ptr<const json> configuration WF_GUARDED_BY(mutex);
  std::atomic<bool> cacheWriteFailing{false};
};

WFConfigService::WFConfigService(std::shared_ptr<WFSettings> settings,
                                 std::shared_ptr<WFURLBuilder> urlBuilder,
                                 std::shared_ptr<WFURLSession> urlSession)
    : settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      state_(std::make_shared<State>()) {}

void WFConfigService::loadConfigWithCompletion(std::function<void(WFConfigLoadResult)> completion) {
  if (!urlSession_) {
    // Without a client nothing can be fetched: the failed-fetch path, on the caller's thread.
    applyAnswer(state_, std::nullopt, true, completion);
    return;
  }
  const std::string url = urlBuilder_ ? urlBuilder_->configURL() : std::string();
  urlSession_->GETJSON(
      url, [state = state_, completion = std::move(completion)](
               std::optional<json> result, long, wrenfeather::platform::ErrorPtr error) {
        applyAnswer(state, result, error != nullptr, completion);
      });
}

void WFConfigService::applyAnswer(const std::shared_ptr<State>& state,
                                  const std::optional<json>& answer, bool failed,
                                  const std::function<void(WFConfigLoadResult)>& completion) {
  // Nothing may escape onto the callback queue; a failure inside our own steps counts as a
  // failed fetch.
  std::optional<WFConfigLoadResult> result;
  std::optional<json> cached;
  try {
    if (!failed && answer && answer->is_object()) {
      auto fetched = std::make_shared<const json>(*answer);
      // Stored before the disk write, so the new configuration is in use even when the cache
      // cannot be written; such a failure is logged and the load still counts as fetched.
      state->store(fetched);
      state->noteCacheWrite(writeCache(*fetched));
      WFLogMessage(WFLogLevelInfo, "Successfully loaded config from remote server");
      result = WFConfigLoadResultFetched;
    } else {
      cached = readCache();
      // The snapshot is replaced here as well: with no readable cache it becomes null, even if an
      // earlier load had filled it, and lookups fall back to their defaults.
      state->store(cached ? std::make_shared<const json>(*cached) : nullptr);
    }
  } catch (const std::exception&) {
    cached.reset();
  }
  // The completion runs after the snapshot has been swapped and with no lock held, so it may query
  // this service and sees the outcome it is told about.
  if (result) {
    if (completion) completion(*result);
    return;
  }
  if (cached) {
    if (completion) completion(WFConfigLoadResultCached);
    WFLogMessage(WFLogLevelInfo,
                 "Couldn't fetch config from remote server, config loaded from local cache "
                 "instead.");
    WFLogMessage(WFLogLevelDebug, "Cached config payload:", *cached);
  } else {
    if (completion) completion(WFConfigLoadResultUnavailable);
    WFLogMessage(WFLogLevelError,
                 "Failed to fetch config from remote server and no config is cached locally.");
  }
}

std::shared_ptr<const json> WFConfigService::configDictonary() const { return state_->load(); }

// A service that is not listed is off. With {"services": {"a": "YES", "b": 0, "c": []}} the
// service a is on and b and c are off, since an array, an object or null never switches a service
// on.
bool WFConfigService::serviceEnabled(const std::string& serviceName) const {
  const json* value = entry(configDictonary(), "services", serviceName);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) return textIsTrue(value->get_ref<const std::string&>());
  return false;
}

std::optional<json> WFConfigService::serviceConfig(const std::string& serviceName) const {
  // The local reference keeps the snapshot alive while the pointer below reaches into it; a load
  // on another thread may drop the state's own reference at any moment.
  auto configuration = configDictonary();
  const json* value = section(configuration, serviceName);
  return value ? std::optional<json>(*value) : std::nullopt;
}

json WFConfigService::objectForService(const std::string& serviceName, const std::string& key,
                                       const json& defaultValue) const {
  auto configuration = configDictonary();
  const json* values = section(configuration, serviceName);
  if (!values) return defaultValue;
  const json* value = wrenfeather::jsonMember(*values, key);
  return value ? *value : defaultValue;
}

json WFConfigService::numberForService(const std::string& serviceName, const std::string& key,
                                       const json& defaultValue) const {
  // Null is passed as the inner default so that a missing key and a value of the wrong type end
  // the same way, in the caller's default. The default itself is returned as given, without
  // conversion.
  json value = objectForService(serviceName, key, json());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return value.is_number() ? value : defaultValue;
}

long WFConfigService::integerForService(const std::string& serviceName, const std::string& key,
                                        long defaultValue) const {
  // numberForService has already turned booleans into 1/0 and refused text.
  return wrenfeather::integerFromNumber(numberForService(serviceName, key, json()))
      .value_or(defaultValue);
}

// Empty when the platform offers no documents folder; the file itself need not exist yet.
std::string WFConfigService::getFilePath() const { return cacheFilePath(); }
