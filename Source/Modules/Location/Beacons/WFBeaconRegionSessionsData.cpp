#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"

#include <utility>

#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Platform/FileSystem.h"
#include "Platform/PropertyList.h"

using nlohmann::json;

namespace {

constexpr const char* kFileName = "WFBeaconRegionSessions.plist";
constexpr const char* kSessionIdKey = "REGION_SESSION_ID";

std::optional<std::string> pathIn(const std::shared_ptr<platform::FileSystem>& fileSystem) {
  if (!fileSystem) return std::nullopt;
  auto folder = fileSystem->documentsDirectory();
  if (!folder) return std::nullopt;
  return platform::joinPath(*folder, kFileName);
}

}  // namespace

WFBeaconRegionSessionsData::WFBeaconRegionSessionsData()
    : WFBeaconRegionSessionsData(platform::FileSystem::shared()) {}

WFBeaconRegionSessionsData::WFBeaconRegionSessionsData(
    std::shared_ptr<platform::FileSystem> fileSystem)
    : fileSystem_(std::move(fileSystem)),
      filePath_(pathIn(fileSystem_)),
      regionSessions_(json::object()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (filePath_) {
    // Temporaries left by a writer killed mid-write; nothing writes this file yet.
    fileSystem_->removeStaleTemporaryFiles(*filePath_);
    platform::FileContents contents = fileSystem_->readFileContents(*filePath_);
    if (contents.status == platform::FileContents::Status::Failed) {
      // Not being able to read the file says nothing of its content: keep it, and write
      // nothing over it in this process.
      fileLocked_ = true;
      WFLogMessage(WFLogLevelWarn, std::string(kFileName) + " could not be read (" +
                                       (contents.error ? contents.error->description : "") +
                                       "); left it as it is, changes stay in memory");
    } else if (contents.read()) {
      auto parsed = platform::parsePropertyList(contents.bytes);
      // A binary file may hold values the writer refuses (NaN): leave them out so that the
      // file stays writable.
      if (parsed && parsed->is_object()) {
        if (auto form = wrenfeather::propertyListForm(*parsed)) {
          regionSessions_ = std::move(*form);
          return;
        }
      }
    }
  }
  write();
}

std::optional<std::string> WFBeaconRegionSessionsData::getFilePath() {
  return pathIn(platform::FileSystem::shared());
}

std::optional<std::string> WFBeaconRegionSessionsData::idWithRegionId(
    const std::string& regionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const json* entry = wrenfeather::findEntry(regionSessions_, regionId.c_str());
  if (!entry) return std::nullopt;
  const json* id = wrenfeather::findEntry(*entry, kSessionIdKey);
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
  auto bytes = platform::writeXMLPropertyList(regionSessions_);
  if (!bytes) return;
  // Not reported: memory stays authoritative and the next write carries it.
  (void)fileSystem_->writeFileAtomically(*filePath_, *bytes);
}
