#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Settings/WFPropertyListFile.h"
#include "Core/Settings/WFStoreMutex.h"
#include "Platform/LocationManager.h"
#include "Platform/Mutex.h"

namespace wrenfeather::platform {
class Clock;
class FileSystem;
}  // namespace wrenfeather::platform

// The beacon engine's settings, kept in "WFLibBeaconsSettings.plist" in the documents folder: the
// last "beacon" configuration section stored and when, the per-rule message counters and the
// per-beacon cool-off starts. The file is read once, held in memory and rewritten whole,
// atomically, on every change; it is first written at the first change.
//
// The per-beacon and per-rule accessors act on the current beacon and the two current rule ids
// (memory only). Callers that must act on their own beacon and rules run their operations through
// withCurrent() or withBeacon(), which hold the store's lock across making them current and the
// work that follows; the lock itself stays inside the store.
//
// Thread-safe: every operation runs under one re-entrant lock, the store's own. A change
// serialises the map under it; the file is written after the lock is released (for work run
// through withCurrent() or withBeacon(), once, when they return), so readers never wait for a
// disk flush, and when the change (or withCurrent()) returns the file holds it or a newer state.
// Lock order: the store's lock (mutex_), then the file's short staging lock; the file's write
// lock only after the store's lock is released, never with it.
// A failed write leaves memory authoritative; an ERROR line says when writing starts failing and
// one when it works again. A file that exists but cannot be read is left untouched for the
// process (WARN line), its values starting empty; one that holds no dictionary is kept aside as
// "WFLibBeaconsSettings.plist.corrupt". Without a documents folder the store works from memory.
// Dates are seconds since 1970.
class WFBeaconsSettings {
 public:
  // Over FileSystem::shared() and Clock::shared().
  WFBeaconsSettings();
  WFBeaconsSettings(std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem,
                    std::shared_ptr<wrenfeather::platform::Clock> clock);
  WFBeaconsSettings(const WFBeaconsSettings&) = delete;
  WFBeaconsSettings& operator=(const WFBeaconsSettings&) = delete;

  // The documents folder of FileSystem::shared() with "WFLibBeaconsSettings.plist" appended;
  // nullopt without a documents folder.
  static std::optional<std::string> getFilePath();

  // The stored section; nullopt when none is stored (or the stored one is not a dictionary).
  std::optional<nlohmann::json> serverConfig() const;
  // One entry of the stored section (no copy of the rest); nullopt when absent.
  std::optional<nlohmann::json> serverConfigValue(const char* key) const;
  // Stores the section (nullopt removes it) and the current time as its update time; writes the
  // file. Parts without a property-list form (nulls, NaN) are left out first, so the file stays
  // writable: what is stored is propertyListForm(config).
  void setServerConfig(std::optional<nlohmann::json> config);
  std::optional<double> lastServerConfigUpdateTime() const;

  // "<UUID upper-case>_<major>_<minor>" of the current beacon; "" without one.
  std::string coolOffKeyForBeacon() const;
  // The current beacon's cool-off start; nullopt without a beacon or a stored start.
  std::optional<double> coolOffStart() const;
  // Stores the start for the current beacon and writes the file; nothing without a beacon.
  void setCoolOffStart(double date);

  // The period start of the current period rule; nullopt without a rule id or a stored start.
  std::optional<double> periodStart() const;
  // Stores the start in the period rule's entry (made when missing); writes the file. Nothing
  // without a rule id.
  void setPeriodStart(double date);
  // The display count of the current count rule; 0 without a rule id or a stored count.
  std::int64_t messageDisplayCount() const;
  void setMessageDisplayCount(std::int64_t count);

  // Writes the whole dictionary to the file, atomically. Failures are logged (see above).
  void writeSettingsFile();

  // The current beacon and rule ids (memory only).
  std::optional<wrenfeather::platform::Beacon> beacon() const;
  void setBeacon(std::optional<wrenfeather::platform::Beacon> beacon);
  std::optional<std::string> periodStartRuleId() const;
  void setPeriodStartRuleId(std::optional<std::string> ruleId);
  std::optional<std::string> messageCountRuleId() const;
  void setMessageCountRuleId(std::optional<std::string> ruleId);

  // Runs `work` under the store's lock after making `beacon` and the two rule ids current, so that
  // the accessors it calls act on them even while other threads use the store. `work` may call
  // any operation of the store; it must not wait for another thread that uses the store. What it
  // changes is written to the file once, after the lock is released and before this returns.
  template <typename Work>
  decltype(auto) withCurrent(const std::optional<wrenfeather::platform::Beacon>& beacon,
                             const std::optional<std::string>& periodStartRuleId,
                             const std::optional<std::string>& messageCountRuleId, Work&& work) {
    wrenfeather::platform::MutexLock lock(mutex_);
    beacon_ = beacon;
    periodStartRuleId_ = periodStartRuleId;
    messageCountRuleId_ = messageCountRuleId;
    return work();
  }
  // As withCurrent(), with only the beacon made current: the rule ids stay as they were until
  // `work` sets them.
  template <typename Work>
  decltype(auto) withBeacon(const wrenfeather::platform::Beacon& beacon, Work&& work) {
    wrenfeather::platform::MutexLock lock(mutex_);
    beacon_ = beacon;
    return work();
  }

  // The section as it would be stored: propertyListForm of it (nullopt when none).
  static std::optional<nlohmann::json> storableConfig(const std::optional<nlohmann::json>& config);

  const std::optional<std::string>& filePath() const { return filePath_; }
  // The store's clock: seconds since 1970 (0 without a clock).
  double now() const;

 private:
  // The per-rule entry for `ruleId`, made (and put into the rules map) when missing or malformed.
  nlohmann::json& ruleEntry(const std::string& ruleId) WF_REQUIRES(mutex_);
  const nlohmann::json* findRuleValue(const std::optional<std::string>& ruleId,
                                      const char* key) const WF_REQUIRES(mutex_);

  std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem_;
  std::shared_ptr<wrenfeather::platform::Clock> clock_;
  std::optional<std::string> filePath_;

  wrenfeather::PropertyListFile file_;  // thread-safe on its own
  mutable wrenfeather::StoreMutex mutex_{file_};
  // The whole file; its "WF_BEACON_RULES_KEY" and "WF_COOLDOWN_TIME_KEY" entries are always
  // dictionaries.
  nlohmann::json allSettings_ WF_GUARDED_BY(mutex_);
  std::optional<wrenfeather::platform::Beacon> beacon_ WF_GUARDED_BY(mutex_);
  std::optional<std::string> periodStartRuleId_ WF_GUARDED_BY(mutex_);
  std::optional<std::string> messageCountRuleId_ WF_GUARDED_BY(mutex_);
};
