/*
 * Keeps the settings as one JSON dictionary in memory and saves it whole to a property-list file.
 * The constructor loads the file, typed getters read the dictionary, and setters of saved values
 * go through setSettingsValue(), which encodes the changed dictionary and stages the bytes through
 * mutex_. memoryGeneration_ ties the dictionary to the file, so that a setter can skip a write
 * that would change nothing yet repeat one that failed. Getters that create a value on first use
 * hold the lock from the look-up to the store. The session id lives outside the dictionary and is
 * not saved.
 */
#include "Core/Settings/WFSettings.h"

#include <uuid/uuid.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Categories/NSDate+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace {

// Looked up in the documents folder. Under another name the settings already saved would not be
// found and the store would start empty.
constexpr const char* kSettingsFileName = "WFLibSettings.plist";

// These texts are the keys inside the saved file. Changing one cuts off the value stored under the
// old text: its getter then reports it as unset, or creates a new one where it does so on first
// use.
constexpr const char* kAppKey = "WFAppKey";
constexpr const char* kTrackingId = "WFTrackingID";
constexpr const char* kPrevTrackingId = "WFPrevTrackingID";
constexpr const char* kDeviceId = "WFDeviceId";
constexpr const char* kPhash = "WFPhash";
constexpr const char* kDeviceToken = "WFDeviceTokenData";
constexpr const char* kNotificationSettings = "WFNotificationSettings";
constexpr const char* kForceGeoConfigUpdate = "WFForceGeoConfigUpdate";
constexpr const char* kSessionCount = "WFSessionCount";
constexpr const char* kTotalSessionLength = "WFTotalSessionLength";
constexpr const char* kLastPermissionTime = "WFLastPermissionTime";
constexpr const char* kOldLocation = "WFOldLocation";
constexpr const char* kSignificantDistance = "WFSignificantDistance";
constexpr const char* kSignificantTime = "WFSignificantTime";
constexpr const char* kGeoRegionStateChangeTime = "WFGeoRegionStateChangeTime";
// Also handed out by desiredHorizontalAccuracyKey(), so this text is visible outside the store.
constexpr const char* kDesiredHorizontalAccuracy = "desired_horizontal_accuracy";
constexpr const char* kFetchGeoRegionTimestamp = "WFFetchGeoRegionTimestamp";
constexpr const char* kAppCleanInstallTime = "WFAppCleanInstallTime";
constexpr const char* kLibInstallTime = "WFLibInstallTime";
constexpr const char* kContainerName = "WF_CONTAINER_NAME_KEY";
constexpr const char* kContainerVersion = "WF_CONTAINER_VERSION_KEY";
constexpr const char* kContainerWfSdkVersion = "WF_CONTAINER_WF_SDK_VERSION_KEY";

// Returned while no number or boolean is stored under the key. The getter does not write it to the
// file, so a changed default reaches every installation that has set no value.
constexpr long kDefaultDesiredHorizontalAccuracy = 66;

// The settings file speaks of itself in its own words.
wrenfeather::PropertyListFile::Messages settingsFileMessages() {
  const std::string name = std::string("Settings file ") + kSettingsFileName;
  wrenfeather::PropertyListFile::Messages messages;
  // After this outcome PropertyListFile refuses writes for the rest of the process, so whatever is
  // set in this run is lost when it ends.
  messages.readFailed = [name](const std::string& reason) {
    WFLogMessage(WFLogLevelError,
                 name + " could not be read (" + reason +
                     "); left it as it is and started with empty settings that are not saved");
  };
  // The suffix is spelled out here and has to match the one PropertyListFile appends when it moves
  // the file, or the log would name a file that does not exist.
  messages.movedAside = [name] {
    WFLogMessage(WFLogLevelError,
                 name + " is not a readable property-list dictionary; kept it as " +
                     kSettingsFileName + ".corrupt and started with empty settings");
  };
  // Here too the file is no longer written in this process: the settings live in memory only, and
  // the old bytes stay in place.
  messages.moveAsideFailed = [name](const std::string& reason) {
    WFLogMessage(WFLogLevelError,
                 name + " is not a readable property-list dictionary and could not be kept (" +
                     reason + "); starting with empty settings");
  };
  messages.writeFailed = [name](const std::string& reason) {
    WFLogMessage(WFLogLevelError, name + " could not be written (" + reason +
                                      "); changes are kept in memory until a write succeeds");
  };
  messages.writtenAgain = [name] {
    WFLogMessage(WFLogLevelError, name + " could be written again; it holds every change");
  };
  return messages;
}

// 36 characters, upper-case hexadecimal with dashes.
std::string newUUIDString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // uuid_unparse_upper writes 36 characters and a terminating NUL, hence 37 bytes.
  char text[37] = {};
  uuid_unparse_upper(uuid, text);
  return text;
}

// True when a text anywhere inside `value`, or a dictionary key, holds a NUL byte. Iterative: the
// value may come from outside and be nested arbitrarily deep.
bool containsNulText(const json& value) {
  // Holds pointers into `value`, not copies, so `value` must not change during the scan. Binary
  // data is passed over: zero bytes are ordinary content there, for instance in a device token.
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      if (node->get_ref<const std::string&>().find('\0') != std::string::npos) return true;
    } else if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (it.key().find('\0') != std::string::npos) return true;
        pending.push_back(&*it);
      }
    } else if (node->is_array()) {
      for (const auto& item : *node) pending.push_back(&item);
    }
  }
  return false;
}

// Whether a value read from a property list can be written back: what parses always can, but
// for the reals no XML property list holds (NaN, infinities), which a binary one may. Nulls are
// refused too, as the writer does. Iterative, like the scan above.
bool hasPropertyListForm(const json& value) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* node = pending.back();
    pending.pop_back();
    if (node->is_null()) return false;
    if (node->is_number_float() && !std::isfinite(node->get<double>())) return false;
    if (node->is_object() || node->is_array()) {
      // Ranging over a JSON object yields its values without the keys, so one loop serves both
      // kinds of container.
      for (const auto& item : *node) pending.push_back(&item);
    }
  }
  return true;
}

// Equal and stored in the same property-list form: a real is not an integer of the same value,
// a boolean not the number 1. Recursion follows `stored`, whose depth the writer bounds.
bool sameStoredValue(const json& stored, const json& value) {
  // The JSON library keeps signed and unsigned integers as two types. Comparing type() alone would
  // call a signed 5 and an unsigned 5 different and cause a needless write.
  const bool storedInteger = stored.is_number_integer();  // signed or unsigned
  if (storedInteger != value.is_number_integer()) return false;
  if (!storedInteger && stored.type() != value.type()) return false;
  switch (stored.type()) {
    case json::value_t::object: {
      // Keys are unique, so with equal sizes it is enough to find each stored key in `value`;
      // there is no room for an extra one.
      if (stored.size() != value.size()) return false;
      for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto other = value.find(it.key());
        if (other == value.end() || !sameStoredValue(*it, *other)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (stored.size() != value.size()) return false;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!sameStoredValue(stored[i], value[i])) return false;
      }
      return true;
    }
    default:
      return stored == value;
  }
}

}  // namespace

WFSettings::WFSettings()
    : WFSettings(wrenfeather::platform::FileSystem::shared(),
                 wrenfeather::platform::Device::current(), wrenfeather::platform::Clock::shared()) {
}

// file_ is built from the member fileSystem_, so fileSystem_ must be declared before it. Null
// services are accepted: without a file system the settings stay in memory, without a device the
// model is empty and the time zone offset 0, and without a clock the library's install time is
// taken from 0.
WFSettings::WFSettings(std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem,
                       std::shared_ptr<wrenfeather::platform::Device> device,
                       std::shared_ptr<wrenfeather::platform::Clock> clock)
    : fileSystem_(std::move(fileSystem)),
      device_(std::move(device)),
      clock_(std::move(clock)),
      file_(fileSystem_, kSettingsFileName, {wrenfeather::PropertyListFile::Root::Dictionary, true},
            settingsFileMessages()),
      settingsFileDictionary_(json::object()) {
  load();
}

void WFSettings::load() {
  using Outcome = wrenfeather::PropertyListFile::Outcome;
  // A missing or corrupt file is replaced by empty settings at once. The file does its I/O under
  // its own lock; nobody else has the store yet.
  wrenfeather::PropertyListFile::Loaded loaded = file_.load();
  wrenfeather::platform::MutexLock lock(mutex_);
  // After a successful read this is 0, which the file is recorded as holding. After a replacement
  // it is the number of the empty dictionary; if that write failed, holds() is false and the next
  // setter writes even when it changes nothing.
  memoryGeneration_ = loaded.generation;
  if (loaded.outcome != Outcome::Read) return;
  settingsFileDictionary_ = std::move(*loaded.value);
  changed();
  // An entry the writer refuses (a NaN or infinite real a binary file can hold) would make every
  // later write of the file fail: drop it, keep the rest, and write once. A scan, not a
  // serialisation, tells; entries are looked at one by one only when it finds something.
  if (hasPropertyListForm(settingsFileDictionary_)) return;
  for (auto it = settingsFileDictionary_.begin(); it != settingsFileDictionary_.end();) {
    if (hasPropertyListForm(*it)) {
      ++it;
      continue;
    }
    WFLogMessage(WFLogLevelWarn, "Settings value for key " + it.key() +
                                     " in the settings file has no property-list form; "
                                     "dropped");
    // erase() returns the entry after the removed one, so this branch must not advance the
    // iterator. The key is logged first because the entry is gone afterwards.
    it = settingsFileDictionary_.erase(it);
  }
  changed();
  // Once this write succeeds, the next start finds nothing to drop and does not write again.
  writeSettingsToFile();
}

// False as long as the newest state has not reached the file. If state 7 was staged and its write
// failed, holds(7) is false, and setting the same value again tries the write once more.
bool WFSettings::fileEqualsMemory() const {
  return memoryGeneration_ && file_.holds(*memoryGeneration_);
}

// Returns a copy, which stays valid after the lock is released and other threads change the
// dictionary.
std::optional<json> WFSettings::getSettingsValueForKey(const std::string& key) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(key);
  if (it == settingsFileDictionary_.end()) return std::nullopt;
  return *it;
}

// `def` serves only for an absent key. A stored value of any type is returned as it is, so the
// caller has to check the type, as desiredHorizontalAccuracy() does.
json WFSettings::getSettingsValueForKey(const std::string& key, const json& def) const {
  auto value = getSettingsValueForKey(key);
  return value ? std::move(*value) : def;
}

// nullopt removes the key, while a JSON null is a value and is refused. The lock spans the
// look-up, the change and the staging, so states are numbered in the order of the changes. A
// refused value leaves the dictionary as it was, and only the log tells the caller.
void WFSettings::setSettingsValue(std::optional<json> value, const std::string& key) {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(key);
  if (!value) {
    // The file already equals memory: removing what is not there changes nothing.
    if (it == settingsFileDictionary_.end() && fileEqualsMemory()) return;
    if (it != settingsFileDictionary_.end()) {
      settingsFileDictionary_.erase(it);
      changed();
    }
    // Also reached for an absent key when the file is behind memory, so a removal that changes
    // nothing still repeats a failed write.
    writeSettingsToFile();
    return;
  }
  // The file would hold text cut at the NUL byte and differ from memory after a restart.
  if (key.find('\0') != std::string::npos || containsNulText(*value)) {
    WFLogMessage(WFLogLevelWarn,
                 "Settings value for key " + key + " has no property-list form; not stored");
    return;
  }
  // Equality alone is not enough: if 5 replaced 4 in memory but the write failed, the file still
  // has 4, and setting 5 again must go on to write.
  if (it != settingsFileDictionary_.end() && fileEqualsMemory() && sameStoredValue(*it, *value)) {
    return;
  }
  std::optional<json> previous;
  // Moving leaves a null under the key until the next statement fills it; the lock keeps other
  // threads from seeing it. The old value is needed if the new one is refused.
  if (it != settingsFileDictionary_.end()) previous = std::move(*it);
  settingsFileDictionary_[key] = std::move(*value);
  changed();
  // The stored dictionary always has a property-list form, so a refusal is the new value's (a
  // null, NaN or infinity inside, or nesting too deep). Storing it would make every later write
  // fail: keep the last good value instead. Checked also without a settings file.
  auto bytes = file_.encode(settingsFileDictionary_);
  if (!bytes) {
    if (previous) {
      settingsFileDictionary_[key] = std::move(*previous);
    } else {
      settingsFileDictionary_.erase(key);
    }
    WFLogMessage(WFLogLevelWarn,
                 "Settings value for key " + key + " has no property-list form; not stored");
    return;
  }
  // Written when the outermost hold of the lock ends, after it is released. Failures are not
  // reported to the caller: the in-memory value stays and the next successful write carries it;
  // the file store logs when writing starts failing and when it works again.
  memoryGeneration_ = mutex_.stage(std::move(*bytes));
}

void WFSettings::writeSettingsToFile() {
  wrenfeather::platform::MutexLock lock(mutex_);
  // memoryGeneration_ can stay as it is, because holds() is false for any number while the file is
  // not writable.
  if (!file_.writable()) return;
  auto bytes = file_.encode(settingsFileDictionary_);
  // nullopt makes fileEqualsMemory() false, so after a refused encoding no setter takes the file
  // for up to date.
  memoryGeneration_ = bytes ? std::optional(mutex_.stage(std::move(*bytes))) : std::nullopt;
}

// A value of another type counts as absent. A getter that creates its value on first use, such as
// deviceId(), would therefore replace a stored number with a new text.
std::optional<std::string> WFSettings::stringForKey(const std::string& key) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(key);
  if (it == settingsFileDictionary_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Empty text is stored like any other; only nullopt removes the key.
void WFSettings::setString(const std::optional<std::string>& value, const std::string& key) {
  setSettingsValue(value ? std::optional<json>(*value) : std::nullopt, key);
}

// Absent keys, text and containers all read as 0.0, so callers cannot tell an unset value from a
// stored zero.
double WFSettings::doubleForKey(const std::string& key) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(key);
  if (it == settingsFileDictionary_.end()) return 0.0;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  return 0.0;
}

long WFSettings::longForKey(const std::string& key) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(key);
  if (it == settingsFileDictionary_.end()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  // Must come before the test for is_number_integer(), which is true for unsigned numbers too.
  // Read as signed, 18446744073709551615 would turn into -1; here it is limited to LONG_MAX.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(value);
  }
  if (it->is_number_integer()) return static_cast<long>(it->get<std::int64_t>());
  if (it->is_number_float()) {
    // The limits lie just inside the 64-bit range, which ends near 9.22e18. A real beyond them
    // gives 0, whereas an oversized unsigned integer is limited to LONG_MAX.
    double value = it->get<double>();
    // Outside this range the conversion would be undefined.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
    // Cuts the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<long>(value);
  }
  return 0;
}

std::optional<std::string> WFSettings::appKey() const { return stringForKey(kAppKey); }
void WFSettings::setAppKey(std::optional<std::string> appKey) { setString(appKey, kAppKey); }

// The lock is held from the look-up to the store, so two threads asking at once get the same id.
// stringForKey() and setTrackingId() lock mutex_ again, which therefore has to allow nested holds
// by one thread.
std::string WFSettings::trackingId() {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (auto stored = stringForKey(kTrackingId)) return *stored;
  std::string uuid = newUUIDString();
  std::string id;
  for (char c : uuid) {
    if (c != '-') id.push_back(c);
  }
  // Without its four dashes the UUID has 32 digits, and overwriting the first four keeps that
  // length: 1B4E28BA-2FA1-... becomes @WF@28BA2FA1...
  id.replace(0, 4, "@WF@");
  setTrackingId(id);
  return id;
}
// After nullopt the next trackingId() creates a new id. The replaced id is not recorded here;
// setPrevTrackingId() has to be called for that.
void WFSettings::setTrackingId(std::optional<std::string> trackingId) {
  setString(trackingId, kTrackingId);
}

std::optional<std::string> WFSettings::prevTrackingId() const {
  return stringForKey(kPrevTrackingId);
}
void WFSettings::setPrevTrackingId(std::optional<std::string> prevTrackingId) {
  setString(prevTrackingId, kPrevTrackingId);
}

// Created once under the lock like the tracking id, but kept in its full form with dashes. Without
// a writable file it lasts only as long as the process, and the next one creates another.
std::string WFSettings::deviceId() {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (auto stored = stringForKey(kDeviceId)) return *stored;
  std::string id = newUUIDString();
  setString(id, kDeviceId);
  return id;
}

std::optional<std::string> WFSettings::phash() const { return stringForKey(kPhash); }
void WFSettings::setPhash(std::optional<std::string> phash) { setString(phash, kPhash); }

std::optional<std::vector<std::uint8_t>> WFSettings::deviceToken() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(kDeviceToken);
  if (it == settingsFileDictionary_.end() || !it->is_binary()) return std::nullopt;
  const auto& bytes = it->get_binary();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
// An empty vector is stored as empty data, which deviceToken() returns as an empty vector; nullopt
// removes the entry.
void WFSettings::setDeviceToken(std::optional<std::vector<std::uint8_t>> deviceToken) {
  setSettingsValue(
      deviceToken ? std::optional<json>(json::binary(std::move(*deviceToken))) : std::nullopt,
      kDeviceToken);
}

std::optional<WFUserNotificationSettings> WFSettings::notificationSettings() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(kNotificationSettings);
  if (it == settingsFileDictionary_.end() || !it->is_object()) return std::nullopt;
  return WFUserNotificationSettings::settingsFromDictionary(*it);
}
void WFSettings::setNotificationSettings(
    const std::optional<WFUserNotificationSettings>& settings) {
  setSettingsValue(settings ? std::optional<json>(settings->toDictionary()) : std::nullopt,
                   kNotificationSettings);
}

// A number other than 0 counts as true. Text counts as false, even if it reads "true".
bool WFSettings::forceGeoConfigUpdate() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(kForceGeoConfigUpdate);
  if (it == settingsFileDictionary_.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
}
void WFSettings::setForceGeoConfigUpdate(bool forceGeoConfigUpdate) {
  setSettingsValue(json(forceGeoConfigUpdate), kForceGeoConfigUpdate);
}

long WFSettings::sessionCount() const { return longForKey(kSessionCount); }
// Stored as an integer, so sameStoredValue() recognises a repeated count: setting 3 over a saved 3
// writes nothing.
void WFSettings::setSessionCount(long sessionCount) {
  setSettingsValue(json(static_cast<std::int64_t>(sessionCount)), kSessionCount);
}

long WFSettings::totalSessionLength() const { return longForKey(kTotalSessionLength); }
void WFSettings::setTotalSessionLength(long totalSessionLength) {
  setSettingsValue(json(static_cast<std::int64_t>(totalSessionLength)), kTotalSessionLength);
}

double WFSettings::lastPermissionInterstitial() const { return doubleForKey(kLastPermissionTime); }
// NaN and infinity have no property-list form: setSettingsValue() logs a warning and the former
// value stays. The same goes for the other setters here that take a double.
void WFSettings::setLastPermissionInterstitial(double lastPermissionInterstitial) {
  setSettingsValue(json(lastPermissionInterstitial), kLastPermissionTime);
}

std::optional<json> WFSettings::oldLocation() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  auto it = settingsFileDictionary_.find(kOldLocation);
  if (it == settingsFileDictionary_.end() || !it->is_object()) return std::nullopt;
  return *it;
}
// Takes any JSON, but oldLocation() returns the value only when it is an object.
void WFSettings::setOldLocation(std::optional<json> oldLocation) {
  setSettingsValue(std::move(oldLocation), kOldLocation);
}

double WFSettings::significantDistance() const { return doubleForKey(kSignificantDistance); }
void WFSettings::setSignificantDistance(double significantDistance) {
  setSettingsValue(json(significantDistance), kSignificantDistance);
}

double WFSettings::significantTime() const { return doubleForKey(kSignificantTime); }
void WFSettings::setSignificantTime(double significantTime) {
  setSettingsValue(json(significantTime), kSignificantTime);
}

double WFSettings::geoRegionStateChangeTime() const {
  return doubleForKey(kGeoRegionStateChangeTime);
}
void WFSettings::setGeoRegionStateChangeTime(double geoRegionStateChangeTime) {
  setSettingsValue(json(geoRegionStateChangeTime), kGeoRegionStateChangeTime);
}

double WFSettings::fetchGeoRegionTimestamp() const {
  return doubleForKey(kFetchGeoRegionTimestamp);
}
void WFSettings::setFetchGeoRegionTimestamp(double fetchGeoRegionTimestamp) {
  setSettingsValue(json(fetchGeoRegionTimestamp), kFetchGeoRegionTimestamp);
}

// A stored 100 or true is returned as it is. An absent value, text or a container gives the
// default of 66.
json WFSettings::desiredHorizontalAccuracy() const {
  json value = getSettingsValueForKey(kDesiredHorizontalAccuracy, json(nullptr));
  if (value.is_number() || value.is_boolean()) return value;
  return json(kDefaultDesiredHorizontalAccuracy);
}
// Null is turned into a removal here, because setSettingsValue() would refuse it and keep the old
// number. Afterwards the getter returns the default again.
void WFSettings::setDesiredHorizontalAccuracy(json desiredHorizontalAccuracy) {
  setSettingsValue(desiredHorizontalAccuracy.is_null()
                       ? std::nullopt
                       : std::optional<json>(std::move(desiredHorizontalAccuracy)),
                   kDesiredHorizontalAccuracy);
}
std::string WFSettings::desiredHorizontalAccuracyKey() { return kDesiredHorizontalAccuracy; }

// Uses the creation time of the documents folder and stores it at the first success, so later
// calls no longer ask the file system. A failure stores nothing, and the next call tries again.
std::optional<std::string> WFSettings::appCleanInstallTime() {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (auto stored = stringForKey(kAppCleanInstallTime)) return stored;
  if (!fileSystem_) return std::nullopt;
  auto folder = fileSystem_->documentsDirectory();
  if (!folder) return std::nullopt;
  auto created = fileSystem_->creationTime(*folder);
  if (!created) return std::nullopt;
  std::string text = wf_unixTimestampInMillisecondsAsString(*created);
  setString(text, kAppCleanInstallTime);
  return text;
}

// The first call fixes the time and later calls return the stored text, so the value marks the
// first time this was asked for, not the construction of the store.
std::string WFSettings::libInstallTime() {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (auto stored = stringForKey(kLibInstallTime)) return *stored;
  std::string text = wf_unixTimestampInMillisecondsAsString(clock_ ? clock_->now() : 0.0);
  setString(text, kLibInstallTime);
  return text;
}

std::optional<std::string> WFSettings::containerName() const {
  return stringForKey(kContainerName);
}
void WFSettings::setContainerName(std::optional<std::string> containerName) {
  setString(containerName, kContainerName);
}
std::optional<std::string> WFSettings::containerVersion() const {
  return stringForKey(kContainerVersion);
}
void WFSettings::setContainerVersion(std::optional<std::string> containerVersion) {
  setString(containerVersion, kContainerVersion);
}
std::optional<std::string> WFSettings::containerWfSdkVersion() const {
  return stringForKey(kContainerWfSdkVersion);
}
// Kept for callers only; libraryVersion() builds its text from the container's name and version
// without it.
void WFSettings::setContainerWfSdkVersion(std::optional<std::string> containerWfSdkVersion) {
  setString(containerWfSdkVersion, kContainerWfSdkVersion);
}

// Created at the first request and held in sessionId_ alone, so it lasts until setSessionId() or
// the end of the process and does not appear in the settings file.
std::string WFSettings::sessionId() {
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!sessionId_) {
    sessionId_ = newUUIDString();
    changed();
  }
  return *sessionId_;
}
// With nullopt the next sessionId() creates a new id. No write is staged, as the dictionary does
// not change.
void WFSettings::setSessionId(std::optional<std::string> sessionId) {
  wrenfeather::platform::MutexLock lock(mutex_);
  sessionId_ = std::move(sessionId);
  changed();
}

std::string WFSettings::libraryVersion() const {
  // The wrapper test is on the name alone; a missing version shows as the platform's nil text.
  auto name = stringForKey(kContainerName);
  if (!name) return kWFLibraryVersion;
  auto version = stringForKey(kContainerVersion);
  // With name X and version 1.2 the library version is followed by "-X-1.2", and with no version
  // by "-X-(null)".
  return std::string(kWFLibraryVersion) + "-" + *name + "-" + version.value_or("(null)");
}

std::string WFSettings::deviceModel() const { return device_ ? device_->machine() : std::string(); }

// The result is in minutes with an explicit sign: 7200 seconds give "+120". For -12600 seconds the
// minutes are -210, which are negated behind the literal minus to give "-210". Offsets below one
// minute, zero included, take the minus branch, so GMT gives "-0".
std::string WFSettings::timezoneOffSetFromGMT() const {
  long seconds = device_ ? device_->timeZoneOffsetSeconds() : 0;
  long minutes = seconds / 60;  // truncates toward zero
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "-%ld", -minutes);
  } else {
    std::snprintf(text, sizeof text, "+%ld", minutes);
  }
  return text;
}

// One line of compact JSON. The replace handler puts a substitute character where stored text is
// not valid UTF-8; with the default handler dump() would throw. The session id is not part of it.
std::string WFSettings::description() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return settingsFileDictionary_.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives the path even when the file is being kept untouched, so a path does not mean that settings
// are being saved. It is nullopt without a documents folder.
std::optional<std::string> WFSettings::settingsFilePath() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return file_.path();
}
