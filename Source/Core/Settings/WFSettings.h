#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wrenfeather/WrenfeatherVersion.h>

#include "Core/Settings/WFPropertyListFile.h"
#include "Core/Settings/WFStoreMutex.h"
#include "Modules/Notification/WFUserNotificationSettings.h"

namespace wrenfeather::platform {
class Clock;
class Device;
class FileSystem;
}  // namespace wrenfeather::platform

#define WF_SETTINGS_VERSION_TEXT_(x) #x
#define WF_SETTINGS_VERSION_TEXT(x) WF_SETTINGS_VERSION_TEXT_(x)
// The project version, "major.minor.patch": what every request reports as the library version.
inline constexpr const char* kWFLibraryVersion =
    WF_SETTINGS_VERSION_TEXT(WRENFEATHER_VERSION_MAJOR) "." WF_SETTINGS_VERSION_TEXT(
        WRENFEATHER_VERSION_MINOR) "." WF_SETTINGS_VERSION_TEXT(WRENFEATHER_VERSION_PATCH);
#undef WF_SETTINGS_VERSION_TEXT
#undef WF_SETTINGS_VERSION_TEXT_

// The library's one persisted key-value store, kept in "WFLibSettings.plist" in the documents
// folder (an XML property list with a dictionary root; loading accepts any encoding).
//
// Thread-safe: every read and every change runs under one re-entrant lock, the store's own. A
// change serialises the dictionary under it; the file write runs after the lock is released, so
// readers never wait for a disk flush. Writes are synchronous, on the caller's thread, and never
// concurrent: when a setter returns, the file holds its value or a newer state, and an older state
// never replaces a newer one. Changes made inside withLock() are written once, when it returns.
// Without a documents folder the store works from memory and writes fail silently.
//
// Lock order: the store's lock (mutex_), then the file's short staging lock; the file's write
// lock is taken only after the store's lock is released, never with it.
//
// Storage faults never cost the stored file. A file that cannot be read at load (as opposed to
// one that was read and is no settings dictionary, which is kept aside as
// "WFLibSettings.plist.corrupt") is left untouched: the store logs an ERROR, works from empty
// settings and writes nothing over the file in this process. A failing write keeps the old file
// and the change in memory; the log gets one ERROR when writes start failing and one when they
// work again. Temporary files of writers killed mid-write are removed at load.
//
// Typed getters return their default when the key is absent or holds a value of another type.
// Tracking id, device id and the two install times are made on first read and stored; the
// session id is made on first read and held in memory only.
class WFSettings {
 public:
  // Uses FileSystem::shared(), Device::current() and Clock::shared(), taken once here.
  WFSettings();
  // The same with explicit collaborators (any may be null: no file, no device facts, time 0).
  WFSettings(std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem,
             std::shared_ptr<wrenfeather::platform::Device> device,
             std::shared_ptr<wrenfeather::platform::Clock> clock);
  WFSettings(const WFSettings&) = delete;
  WFSettings& operator=(const WFSettings&) = delete;

  std::optional<nlohmann::json> getSettingsValueForKey(const std::string& key) const;
  // The stored value, or `def` when the key is absent (the default is not stored).
  nlohmann::json getSettingsValueForKey(const std::string& key, const nlohmann::json& def) const;
  // Stores `value` under `key` (nullopt removes the key), then rewrites the file. A value without
  // a faithful property-list form (JSON null, NaN or infinity anywhere inside, nesting too deep,
  // a NUL byte in a text or key) is refused with a WARN line and the stored value stays as it
  // was. When the last write succeeded and the change changes nothing (the key already holds an
  // equal value of the same form, or an absent key is removed) the file is not rewritten.
  void setSettingsValue(std::optional<nlohmann::json> value, const std::string& key);
  // Writes the whole dictionary to the settings file atomically; failures are not reported.
  void writeSettingsToFile();

  std::optional<std::string> appKey() const;
  void setAppKey(std::optional<std::string> appKey);

  // "@WF@" followed by 28 upper-case hexadecimal digits; made and stored on first read.
  std::string trackingId();
  void setTrackingId(std::optional<std::string> trackingId);

  std::optional<std::string> prevTrackingId() const;
  void setPrevTrackingId(std::optional<std::string> prevTrackingId);

  // A 36-character upper-case UUID; made and stored on first read.
  std::string deviceId();

  std::optional<std::string> phash() const;
  void setPhash(std::optional<std::string> phash);

  std::optional<std::vector<std::uint8_t>> deviceToken() const;
  void setDeviceToken(std::optional<std::vector<std::uint8_t>> deviceToken);

  // The notification settings last registered, kept in their dictionary form: a fresh value on
  // every read; nullopt when none is stored or the stored value is not a dictionary. Setting
  // nullopt removes them.
  std::optional<WFUserNotificationSettings> notificationSettings() const;
  void setNotificationSettings(const std::optional<WFUserNotificationSettings>& settings);

  bool forceGeoConfigUpdate() const;
  void setForceGeoConfigUpdate(bool forceGeoConfigUpdate);

  long sessionCount() const;
  void setSessionCount(long sessionCount);

  // Seconds.
  long totalSessionLength() const;
  void setTotalSessionLength(long totalSessionLength);

  // Seconds since 1970.
  double lastPermissionInterstitial() const;
  void setLastPermissionInterstitial(double lastPermissionInterstitial);

  // A dictionary with number entries "Latitude" and "Longitude".
  std::optional<nlohmann::json> oldLocation() const;
  void setOldLocation(std::optional<nlohmann::json> oldLocation);

  double significantDistance() const;  // metres
  void setSignificantDistance(double significantDistance);
  double significantTime() const;  // seconds
  void setSignificantTime(double significantTime);
  double geoRegionStateChangeTime() const;  // seconds (a period)
  void setGeoRegionStateChangeTime(double geoRegionStateChangeTime);
  double fetchGeoRegionTimestamp() const;  // seconds since 1970
  void setFetchGeoRegionTimestamp(double fetchGeoRegionTimestamp);

  // The stored number, or 66 when none is stored (reading never stores it).
  nlohmann::json desiredHorizontalAccuracy() const;
  // Stores the number unchanged; JSON null removes the key.
  void setDesiredHorizontalAccuracy(nlohmann::json desiredHorizontalAccuracy);
  static std::string desiredHorizontalAccuracyKey();

  // Creation time of the documents folder in milliseconds since 1970 ("%.0f"); made on first
  // read. Nullopt (and nothing stored, so the next read tries again) when it cannot be read.
  std::optional<std::string> appCleanInstallTime();
  // Time of the first read in milliseconds since 1970 ("%.0f"); made on first read.
  std::string libInstallTime();

  std::optional<std::string> containerName() const;
  void setContainerName(std::optional<std::string> containerName);
  std::optional<std::string> containerVersion() const;
  void setContainerVersion(std::optional<std::string> containerVersion);
  std::optional<std::string> containerWfSdkVersion() const;
  void setContainerWfSdkVersion(std::optional<std::string> containerWfSdkVersion);

  // Memory only; made on first read. Setting nullopt drops it, so the next read makes a new one.
  std::string sessionId();
  void setSessionId(std::optional<std::string> sessionId);

  // "2.0.1", or "2.0.1-<wrapper name>-<wrapper version>" once a wrapper name is stored.
  std::string libraryVersion() const;
  // The device's machine identifier.
  std::string deviceModel() const;
  // The local offset from GMT in whole minutes with a sign: "+60", "-300", "-0" (an offset under
  // one minute takes the minus sign). Read from the device at every call.
  std::string timezoneOffSetFromGMT() const;

  // The dictionary as compact JSON text.
  std::string description() const;

  // Runs `body` holding the store's lock, so several reads see one state of the store. `body`
  // may call the store; what it changes is written to the file once, after the lock is released
  // and before withLock returns. It must not wait for another thread that uses the store.
  template <class Body>
  decltype(auto) withLock(Body&& body) {
    wrenfeather::platform::MutexLock lock(mutex_);
    return std::forward<Body>(body)();
  }
  // Full path of the settings file; nullopt without a documents folder.
  std::optional<std::string> settingsFilePath() const;
  // A number that grows with every change of a stored value or of the session id (values made on
  // first read included), taken in the same hold of the lock as the change: equal numbers mean
  // equal values, so a reader may keep what it derived from them. Lock-free.
  std::uint64_t changeCount() const { return changeCount_.load(std::memory_order_acquire); }

 private:
  void load();
  // Whether the file holds the dictionary as it is in memory.
  bool fileEqualsMemory() const WF_REQUIRES(mutex_);
  // After a change of the dictionary or the session id.
  void changed() WF_REQUIRES(mutex_) { changeCount_.fetch_add(1, std::memory_order_acq_rel); }
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setString(const std::optional<std::string>& value, const std::string& key);
  double doubleForKey(const std::string& key) const;
  long longForKey(const std::string& key) const;

  std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem_;
  std::shared_ptr<wrenfeather::platform::Device> device_;
  std::shared_ptr<wrenfeather::platform::Clock> clock_;

  // Thread-safe on its own; its path is set once.
  wrenfeather::PropertyListFile file_;
  mutable wrenfeather::StoreMutex mutex_{file_};
  nlohmann::json settingsFileDictionary_ WF_GUARDED_BY(mutex_);
  std::optional<std::string> sessionId_ WF_GUARDED_BY(mutex_);
  // The generation of the state in memory as staged on the file; nullopt when memory changed
  // without being staged.
  std::optional<std::uint64_t> memoryGeneration_ WF_GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> changeCount_{0};  // written under mutex_, read without it
};
