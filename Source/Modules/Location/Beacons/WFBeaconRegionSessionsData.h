#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Settings/WFPropertyListFile.h"
#include "Core/Settings/WFStoreMutex.h"
#include "Platform/Mutex.h"

namespace wrenfeather::platform {
class FileSystem;
}

// The id of the open data session of each beacon region, kept in "WFBeaconRegionSessions.plist"
// in the documents folder (region id -> {"REGION_SESSION_ID": id}), so that an exit reported
// after a relaunch still carries the session id of its entry.
//
// Thread-safe: every operation runs under the store's own lock. A change serialises the map under
// it and the file is written after the lock is released, so readers never wait for a disk flush;
// when a change returns, the file holds it or a newer state. Lock order: the store's lock
// (mutex_), then the file's short staging lock; the file's write lock only after the store's lock
// is released, never with it. Writes are synchronous and whole-file atomic; after a failed write
// memory stays authoritative, and an ERROR line says when writing starts failing and when it works
// again. Without a documents folder the store works from memory.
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
  // Stages the map; written when the lock is released.
  void write() WF_REQUIRES(mutex_);

  std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem_;
  std::optional<std::string> filePath_;
  wrenfeather::PropertyListFile file_;  // thread-safe on its own
  mutable wrenfeather::StoreMutex mutex_{file_};
  nlohmann::json regionSessions_ WF_GUARDED_BY(mutex_);
};
