#include "Modules/Location/Beacons/WFBeaconService.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Location/Beacons/WFBeaconRegionSession.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"

namespace {

constexpr double kConfigStaleSeconds = 3'600'000.0;
constexpr long kFetchNewData = 0;
constexpr long kFetchNoData = 1;
constexpr long kFetchFailed = 2;

}  // namespace

WFBeaconService::WFBeaconService(
    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
    std::shared_ptr<WFSettings>, std::shared_ptr<WFConfigService> configService,
    std::shared_ptr<WFBeaconsConfig> config, std::shared_ptr<WFBeaconRegionSessions> regionSessions)
    : config_(std::move(config)),
      locationManager_(std::move(locationManager)),
      regionSessions_(std::move(regionSessions)),
      configService_(std::move(configService)) {}

// Without a section the store call and the region refresh still run, and the completion then
// reports failure. When no rules are found, the monitored regions stay as they are.
void WFBeaconService::getBeaconsConfig(const ConfigCompletion& completion) {
  std::optional<nlohmann::json> section;
  if (configService_) section = configService_->serviceConfig(WFCONFIGSERVICEBEACON);
  const auto& store = config_->beaconsSettings();
  // Copied before isBeaconsFound stores the new section; read afterwards, it would compare the new
  // section with itself and report no new data.
  const std::optional<nlohmann::json> previous = store->serverConfig();

  const bool found = config_->isBeaconsFound(section);
  if (found) addBeaconRegions();
  if (!completion) return;

  if (!section) {
    completion(std::nullopt, kFetchFailed);
    return;
  }
  // Compared as stored: what cannot be stored (nulls) does not count as a change.
  const bool same = previous && WFBeaconsSettings::storableConfig(section) == previous;
  completion(wf_asJSON(*section), same ? kFetchNoData : kFetchNewData);
}

// The comparison is strict, so a section stored exactly at the limit still counts as fresh.
bool WFBeaconService::isConfigStale() {
  auto updated = config_->beaconsSettings()->lastServerConfigUpdateTime();
  if (!updated) return true;
  return *updated < config_->beaconsSettings()->now() - kConfigStaleSeconds;
}

void WFBeaconService::addRegions(const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions,
                                 std::vector<wrenfeather::platform::BeaconRegionPtr>& toMonitor) {
  std::unordered_set<std::string> ids;
  ids.reserve(toMonitor.size() + regions.size());
  for (const auto& region : toMonitor) {
    if (region) ids.insert(wf_getRegionId(*region));
  }
  addRegions(regions, toMonitor, ids);
}

void WFBeaconService::addRegions(const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions,
                                 std::vector<wrenfeather::platform::BeaconRegionPtr>& toMonitor,
                                 std::unordered_set<std::string>& ids) {
  // The first region of each identity is kept, as a search of the list so far would keep it.
  for (const auto& region : regions) {
    if (region && ids.insert(wf_getRegionId(*region)).second) toMonitor.push_back(region);
  }
}

void WFBeaconService::addBeaconRegions() {
  std::vector<wrenfeather::platform::BeaconRegionPtr> toMonitor;
  std::unordered_set<std::string> ids;
  addRegions(config_->messageBeaconRegions(), toMonitor, ids);
  addRegions(config_->dataBeaconRegions(), toMonitor, ids);
  refreshMonitoredRegions(std::move(toMonitor));
}

void WFBeaconService::refreshMonitoredRegions(
    std::vector<wrenfeather::platform::BeaconRegionPtr> regions) {
  if (!locationManager_) return;
  // The wanted regions by identity, in list order: one pass for a large section rather than a
  // search per monitored region. Each monitored region keeps the first equal one not yet kept.
  struct Equal {
    std::vector<std::size_t> indices;
    std::size_t next = 0;
  };
  std::unordered_map<std::string, Equal> wanted;
  wanted.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    wanted[wf_getRegionId(*regions[i])].indices.push_back(i);
  }
  std::vector<bool> alreadyMonitored(regions.size(), false);
  for (const auto& monitored : locationManager_->monitoredRegions()) {
    auto beaconRegion = wrenfeather::platform::asBeaconRegion(monitored);
    if (!beaconRegion) continue;  // geofences are not ours to touch
    const auto equal = wanted.find(wf_getRegionId(*beaconRegion));
    if (equal != wanted.end() && equal->second.next < equal->second.indices.size()) {
      const std::size_t kept = equal->second.indices[equal->second.next++];
      WFLogMessage(WFLogLevelDebug,
                   "Skipped adding beacon region to monitoring since it's already being "
                   "monitored:" +
                       regions[kept]->description());
      alreadyMonitored[kept] = true;
    } else {
      locationManager_->stopMonitoringForRegion(monitored);
      WFLogMessage(WFLogLevelDebug,
                   "Stopped monitoring beacon region since it is no longer exists within the "
                   "beacon rules:" +
                       beaconRegion->description());
    }
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (alreadyMonitored[i]) continue;
    auto monitored = std::make_shared<wrenfeather::platform::BeaconRegion>(*regions[i]);
    monitored->setNotifyEntryStateOnDisplay(true);
    locationManager_->startMonitoringForRegion(monitored);
    WFLogMessage(WFLogLevelDebug,
                 "Attempting to monitor new beacon region:" + monitored->description());
  }
}

void WFBeaconService::didDetermineState(wrenfeather::platform::RegionState state,
                                        const wrenfeather::platform::BeaconRegionPtr& region) {
  if (!region || state != wrenfeather::platform::RegionState::Inside) return;
  regionSessions_->startBackgroundTaskExtensionTime(region);
}

void WFBeaconService::didEnterRegion(const wrenfeather::platform::BeaconRegionPtr& region) {
  if (!region) return;
  WFLogMessage(WFLogLevelDebug, "DidEnterRegion called for region:" + region->description());
  regionSessions_->getSessionWithRegion(region)->didEnter();
  if (locationManager_) locationManager_->startRangingBeaconsInRegion(region);
}

void WFBeaconService::rangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons,
                                     const wrenfeather::platform::BeaconRegionPtr& region) {
  WFLogMessage(WFLogLevelDebug, "Beacons Found: " + wf_beaconsDescription(beacons));
  if (!region) return;
  regionSessions_->getSessionWithRegion(region)->rangingBeacons(beacons, nullptr);
}

void WFBeaconService::didExitRegion(const wrenfeather::platform::BeaconRegionPtr& region) {
  if (!region) return;
  WFLogMessage(WFLogLevelDebug, "DidExitRegion called for region:" + region->description());
  if (locationManager_) locationManager_->stopRangingBeaconsInRegion(region);
  regionSessions_->getSessionWithRegion(region)->didExit();
}
