#include "Modules/Location/Beacons/WFBeaconsSettings.h"

#include <cmath>
#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Platform/Clock.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace {

constexpr const char* kFileName = "WFLibBeaconsSettings.plist";
constexpr const char* kServerConfig = "WF_SERVER_CONFIG";
constexpr const char* kLastServerConfigUpdateTime = "WF_LAST_SERVER_CONFIG_UPDATE_TIME";
constexpr const char* kBeaconRules = "WF_BEACON_RULES_KEY";
constexpr const char* kPeriodStart = "WF_PERIOD_START";
constexpr const char* kMessageDisplayCount = "WF_MESSAGE_DISPLAY_COUNT";
constexpr const char* kCoolDownTimes = "WF_COOLDOWN_TIME_KEY";

std::optional<std::string> pathIn(
    const std::shared_ptr<wrenfeather::platform::FileSystem>& fileSystem) {
  if (!fileSystem) return std::nullopt;
  auto folder = fileSystem->documentsDirectory();
  if (!folder) return std::nullopt;
  return wrenfeather::platform::joinPath(*folder, kFileName);
}

// A stored date: a number that is neither NaN nor infinite.
std::optional<double> dateValue(const json* value) {
  if (!value) return std::nullopt;
  auto seconds = wrenfeather::realValue(*value);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return seconds;
}

}  // namespace

WFBeaconsSettings::WFBeaconsSettings()
    : WFBeaconsSettings(wrenfeather::platform::FileSystem::shared(),
                        wrenfeather::platform::Clock::shared()) {}

WFBeaconsSettings::WFBeaconsSettings(std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem,
                                     std::shared_ptr<wrenfeather::platform::Clock> clock)
    : fileSystem_(std::move(fileSystem)),
      clock_(std::move(clock)),
      filePath_(pathIn(fileSystem_)),
      file_(fileSystem_, kFileName, {wrenfeather::PropertyListFile::Root::Dictionary, false}),
      allSettings_(json::object()) {
  // Read without the store's lock: nobody else has the store yet.
  auto loaded = file_.load();
  wrenfeather::platform::MutexLock lock(mutex_);
  // A binary file may hold values the writer refuses (NaN): leave them out so that the file
  // stays writable.
  if (loaded.value) {
    if (auto stored = wrenfeather::propertyListForm(*loaded.value))
      allSettings_ = std::move(*stored);
  }
  // Entries of the wrong type count as missing.
  if (!allSettings_[kBeaconRules].is_object()) allSettings_[kBeaconRules] = json::object();
  for (auto& entry : allSettings_[kBeaconRules]) {
    if (!entry.is_object()) entry = json::object();
  }
  if (!allSettings_[kCoolDownTimes].is_object()) allSettings_[kCoolDownTimes] = json::object();
}

std::optional<std::string> WFBeaconsSettings::getFilePath() {
  return pathIn(wrenfeather::platform::FileSystem::shared());
}

// Without a clock the stamp is 0.0, which is finite, so lastServerConfigUpdateTime() then returns
// 0 and not nullopt.
double WFBeaconsSettings::now() const { return clock_ ? clock_->now() : 0.0; }

std::optional<json> WFBeaconsSettings::storableConfig(const std::optional<json>& config) {
  if (!config) return std::nullopt;
  return wrenfeather::propertyListForm(*config);
}

std::optional<json> WFBeaconsSettings::serverConfig() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  const json* config = wrenfeather::jsonMember(allSettings_, kServerConfig);
  if (!config || !config->is_object()) return std::nullopt;
  return *config;
}

std::optional<json> WFBeaconsSettings::serverConfigValue(const char* key) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  const json* config = wrenfeather::jsonMember(allSettings_, kServerConfig);
  const json* value = config ? wrenfeather::jsonMember(*config, key) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

void WFBeaconsSettings::setServerConfig(std::optional<json> config) {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (auto stored = storableConfig(config)) {
    allSettings_[kServerConfig] = std::move(*stored);
  } else {
    allSettings_.erase(kServerConfig);
  }
  allSettings_[kLastServerConfigUpdateTime] = now();
  writeSettingsFile();
}

std::optional<double> WFBeaconsSettings::lastServerConfigUpdateTime() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return dateValue(wrenfeather::jsonMember(allSettings_, kLastServerConfigUpdateTime));
}

std::string WFBeaconsSettings::coolOffKeyForBeacon() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!beacon_) return "";
  const std::string uuid = wrenfeather::asciiUpper(beacon_->proximityUUID);
  return uuid + "_" + std::to_string(beacon_->major) + "_" + std::to_string(beacon_->minor);
}

std::optional<double> WFBeaconsSettings::coolOffStart() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!beacon_) return std::nullopt;
  const std::string key = coolOffKeyForBeacon();
  const json* times = wrenfeather::jsonMember(allSettings_, kCoolDownTimes);
  return dateValue(times ? wrenfeather::jsonMember(*times, key.c_str()) : nullptr);
}

void WFBeaconsSettings::setCoolOffStart(double date) {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!beacon_ || !std::isfinite(date)) return;
  allSettings_[kCoolDownTimes][coolOffKeyForBeacon()] = date;
  writeSettingsFile();
}

const json* WFBeaconsSettings::findRuleValue(const std::optional<std::string>& ruleId,
                                             const char* key) const {
  if (!ruleId) return nullptr;
  const json* rules = wrenfeather::jsonMember(allSettings_, kBeaconRules);
  const json* entry = rules ? wrenfeather::jsonMember(*rules, ruleId->c_str()) : nullptr;
  return entry ? wrenfeather::jsonMember(*entry, key) : nullptr;
}

json& WFBeaconsSettings::ruleEntry(const std::string& ruleId) {
  // Indexing inserts a null for an unknown id, which the next line turns into an empty dictionary
  // so that callers can assign keys to it.
  json& entry = allSettings_[kBeaconRules][ruleId];
  if (!entry.is_object()) entry = json::object();
  return entry;
}

std::optional<double> WFBeaconsSettings::periodStart() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return dateValue(findRuleValue(periodStartRuleId_, kPeriodStart));
}

void WFBeaconsSettings::setPeriodStart(double date) {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!periodStartRuleId_ || !std::isfinite(date)) return;
  ruleEntry(*periodStartRuleId_)[kPeriodStart] = date;
  writeSettingsFile();
}

std::int64_t WFBeaconsSettings::messageDisplayCount() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  const json* count = findRuleValue(messageCountRuleId_, kMessageDisplayCount);
  if (!count) return 0;
  return wrenfeather::integerValue(*count).value_or(0);
}

void WFBeaconsSettings::setMessageDisplayCount(std::int64_t count) {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!messageCountRuleId_) return;
  ruleEntry(*messageCountRuleId_)[kMessageDisplayCount] = count;
  writeSettingsFile();
}

void WFBeaconsSettings::writeSettingsFile() {
  wrenfeather::platform::MutexLock lock(mutex_);
  // Written once the store's lock is released. Memory stays authoritative and the next write
  // carries it; the file store logs failures.
  if (!file_.writable()) return;
  if (auto bytes = file_.encode(allSettings_)) mutex_.stage(std::move(*bytes));
}

std::optional<wrenfeather::platform::Beacon> WFBeaconsSettings::beacon() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return beacon_;
}

void WFBeaconsSettings::setBeacon(std::optional<wrenfeather::platform::Beacon> beacon) {
  wrenfeather::platform::MutexLock lock(mutex_);
  beacon_ = std::move(beacon);
}

std::optional<std::string> WFBeaconsSettings::periodStartRuleId() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return periodStartRuleId_;
}

void WFBeaconsSettings::setPeriodStartRuleId(std::optional<std::string> ruleId) {
  wrenfeather::platform::MutexLock lock(mutex_);
  periodStartRuleId_ = std::move(ruleId);
}

std::optional<std::string> WFBeaconsSettings::messageCountRuleId() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return messageCountRuleId_;
}

void WFBeaconsSettings::setMessageCountRuleId(std::optional<std::string> ruleId) {
  wrenfeather::platform::MutexLock lock(mutex_);
  messageCountRuleId_ = std::move(ruleId);
}
