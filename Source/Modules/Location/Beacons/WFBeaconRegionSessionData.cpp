#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"

#include <utility>

#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"

WFBeaconRegionSessionData::WFBeaconRegionSessionData(
    wrenfeather::platform::BeaconRegionPtr region,
    std::shared_ptr<WFBeaconRegionSessionsData> regionSessionsData)
    : region_(std::move(region)),
      regionId_(wf_getRegionId(*region_)),
      regionSessionsData_(std::move(regionSessionsData)) {}

std::optional<std::string> WFBeaconRegionSessionData::id() const {
  return regionSessionsData_ ? regionSessionsData_->idWithRegionId(regionId_) : std::nullopt;
}

void WFBeaconRegionSessionData::setId(const std::string& sessionId) {
  if (regionSessionsData_) regionSessionsData_->setId(sessionId, regionId_);
}

void WFBeaconRegionSessionData::clear() {
  if (regionSessionsData_) regionSessionsData_->removeRegion(regionId_);
}
