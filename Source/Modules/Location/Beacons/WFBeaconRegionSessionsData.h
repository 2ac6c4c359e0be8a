#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Settings/WFPropertyListFile.h"

namespace wrenfeather::platform {
class FileSystem;
}

// The id of the open data session of each beacon region, kept in "WFBeaconRegionSessions.plist"
// in the documents folder (region id -> {"REGION_SESSION_ID": id}), so that an exit reported
// after a relaunch still carries the session id of its entry.
//
// Thread-safe: every operation, with the file write that follows a change, runs under the
// store's own lock. Writes are synchronous and whole-file atomic; after a failed write memory
// stays authoritative, and an ERROR line says when writing starts failing and when it works again.
// Without a documents folder the store works from memory.
class WFBeaconRegionSessionsData {
 public:
  // Loads the file; a missing or malformed file gives an empty map, which is written at once (a
  // malformed one is first kept aside as "WFBeaconRegionSessions.plist.corrupt"). A file that
  // exists but cannot be read is left untouched for the process (WARN line).
  WFBeaconRegionSessionsData();
  explicit WFBeaconRegionSessionsData(
      std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem);
  WFBeaconRegionSessionsData(const WFBeaconRegionSessionsData&) = delete;
  WFBeaconRegionSessionsData& operator=(const WFBeaconRegionSessionsData&) = delete;

  // The documents folder of FileSystem::shared() with "WFBeaconRegionSessions.plist" appended;
  // nullopt without a documents folder.
  static std::optional<std::string> getFilePath();

  // The stored session id; nullopt when the region has no entry or the entry is malformed.
  std::optional<std::string> idWithRegionId(const std::string& regionId) const;
  // Replaces the region's whole entry with one holding only this id; writes the file.
  void setId(const std::string& sessionId, const std::string& regionId);
  // Removes the region's entry (if any); writes the file.
  void removeRegion(const std::string& regionId);

  const std::optional<std::string>& filePath() const { return filePath_; }

 private:
  void write();  // REQUIRES: mutex_ held

  std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem_;
  std::optional<std::string> filePath_;
  mutable std::mutex mutex_;
  wrenfeather::PropertyListFile file_;  // guarded by mutex_
  nlohmann::json regionSessions_;       // guarded by mutex_
};
