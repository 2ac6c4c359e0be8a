#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"

#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace {

constexpr const char* kFileName = "WFBeaconRegionSessions.plist";
constexpr const char* kSessionIdKey = "REGION_SESSION_ID";

std::optional<std::string> pathIn(
    const std::shared_ptr<wrenfeather::platform::FileSystem>& fileSystem) {
  if (!fileSystem) return std::nullopt;
  auto folder = fileSystem->documentsDirectory();
  if (!folder) return std::nullopt;
  return wrenfeather::platform::joinPath(*folder, kFileName);
}

}  // namespace

WFBeaconRegionSessionsData::WFBeaconRegionSessionsData()
    : WFBeaconRegionSessionsData(wrenfeather::platform::FileSystem::shared()) {}

WFBeaconRegionSessionsData::WFBeaconRegionSessionsData(
    std::shared_ptr<wrenfeather::platform::FileSystem> fileSystem)
    : fileSystem_(std::move(fileSystem)),
      filePath_(pathIn(fileSystem_)),
      file_(fileSystem_, kFileName, {wrenfeather::PropertyListFile::Root::Dictionary, true}),
      regionSessions_(json::object()) {
  // A missing or malformed file is replaced by an empty map at once; a binary file may hold
  // values the writer refuses (NaN), left out so that the file stays writable. Read without the
  // store's lock: nobody else has the store yet.
  auto loaded = file_.load();
  wrenfeather::platform::MutexLock lock(mutex_);
  if (loaded.value) {
    if (auto stored = wrenfeather::propertyListForm(*loaded.value)) {
      regionSessions_ = std::move(*stored);
    }
  }
}

std::optional<std::string> WFBeaconRegionSessionsData::getFilePath() {
  return pathIn(wrenfeather::platform::FileSystem::shared());
}

std::optional<std::string> WFBeaconRegionSessionsData::idWithRegionId(
    const std::string& regionId) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  const json* entry = wrenfeather::jsonMember(regionSessions_, regionId.c_str());
  if (!entry) return std::nullopt;
  const json* id = wrenfeather::jsonMember(*entry, kSessionIdKey);
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

void WFBeaconRegionSessionsData::setId(const std::string& sessionId, const std::string& regionId) {
  wrenfeather::platform::MutexLock lock(mutex_);
  regionSessions_[regionId] = json{{kSessionIdKey, sessionId}};
  write();
}

void WFBeaconRegionSessionsData::removeRegion(const std::string& regionId) {
  wrenfeather::platform::MutexLock lock(mutex_);
  regionSessions_.erase(regionId);
  write();
}

void WFBeaconRegionSessionsData::write() {
  // Written once the lock is released. Memory stays authoritative and the next write carries
  // it; the file store logs failures.
  if (!file_.writable()) return;
  if (auto bytes = file_.encode(regionSessions_)) mutex_.stage(std::move(*bytes));
}
