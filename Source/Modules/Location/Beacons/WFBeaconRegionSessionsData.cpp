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
      regionSessions_(json::object()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (filePath_) {
    auto stored = wrenfeather::loadStoredDictionary(*fileSystem_, *filePath_, kFileName);
    fileLocked_ = stored.unreadable;
    if (stored.dictionary) {
      regionSessions_ = std::move(*stored.dictionary);
      return;
    }
  }
  write();
}

std::optional<std::string> WFBeaconRegionSessionsData::getFilePath() {
  return pathIn(wrenfeather::platform::FileSystem::shared());
}

std::optional<std::string> WFBeaconRegionSessionsData::idWithRegionId(
    const std::string& regionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const json* entry = wrenfeather::jsonMember(regionSessions_, regionId.c_str());
  if (!entry) return std::nullopt;
  const json* id = wrenfeather::jsonMember(*entry, kSessionIdKey);
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

void WFBeaconRegionSessionsData::setId(const std::string& sessionId, const std::string& regionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  regionSessions_[regionId] = json{{kSessionIdKey, sessionId}};
  write();
}

void WFBeaconRegionSessionsData::removeRegion(const std::string& regionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  regionSessions_.erase(regionId);
  write();
}

void WFBeaconRegionSessionsData::write() {
  if (!filePath_ || !fileSystem_ || fileLocked_) return;
  auto bytes = writer_.write(regionSessions_);
  if (!bytes) return;
  // Memory stays authoritative and the next write carries it; the log says when writing fails.
  writeLog_.record(fileSystem_->writeFileAtomically(*filePath_, *bytes));
}
