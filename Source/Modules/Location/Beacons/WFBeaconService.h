#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/LocationManager.h"

class WFBeaconRegionSessions;
class WFBeaconsConfig;
class WFConfigService;
class WFSettings;

// The beacon engine's entry point, called by the location service: applies the "beacon" section
// of the remote configuration (the monitored beacon regions follow the configured rules;
// geofences are never touched) and hands every beacon-region event to the region's session:
// state determination, entry (then ranging starts), ranging and exit (ranging stops first).
//
// Thread: main thread. Ownership: owns the configuration and the session registry; shares the
// location manager and the configuration service.
class WFBeaconService {
 public:
  // Background-fetch results: 0 new data, 1 no new data, 2 failed.
  using ConfigCompletion = std::function<void(std::optional<std::string> configJSON, long result)>;

  // `settings` is not used.
  WFBeaconService(std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                  std::shared_ptr<WFSettings> settings,
                  std::shared_ptr<WFConfigService> configService,
                  std::shared_ptr<WFBeaconsConfig> config,
                  std::shared_ptr<WFBeaconRegionSessions> regionSessions);

  // Stores the current "beacon" section and, when it has rules, brings the monitored beacon
  // regions in line with them. The completion (called before returning) gets the section as
  // compact JSON (none without a section) and 2 without a section, else 1 when it equals the one
  // stored before, else 0.
  void getBeaconsConfig(const ConfigCompletion& completion);
  // True when no section was ever stored, or the last was stored more than 3,600,000 s ago.
  bool isConfigStale();

  void didDetermineState(wrenfeather::platform::RegionState state,
                         const wrenfeather::platform::BeaconRegionPtr& region);
  void didEnterRegion(const wrenfeather::platform::BeaconRegionPtr& region);
  void rangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons,
                      const wrenfeather::platform::BeaconRegionPtr& region);
  void didExitRegion(const wrenfeather::platform::BeaconRegionPtr& region);

  // The message regions, then the data regions, each region id once (the first one wins).
  void addBeaconRegions();
  static void addRegions(const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions,
                         std::vector<wrenfeather::platform::BeaconRegionPtr>& toMonitor);
  // As above, with the region ids of `toMonitor` already in `ids` (kept up to date).
  static void addRegions(const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions,
                         std::vector<wrenfeather::platform::BeaconRegionPtr>& toMonitor,
                         std::unordered_set<std::string>& ids);
  // Keeps monitored beacon regions whose region id is in `regions`, stops the others, and starts
  // the rest of `regions`.
  void refreshMonitoredRegions(std::vector<wrenfeather::platform::BeaconRegionPtr> regions);

  const std::shared_ptr<WFBeaconsConfig>& config() const { return config_; }
  const std::shared_ptr<WFBeaconRegionSessions>& regionSessions() const { return regionSessions_; }

 private:
  std::shared_ptr<WFBeaconsConfig> config_;
  std::shared_ptr<wrenfeather::platform::LocationManager> locationManager_;
  std::shared_ptr<WFBeaconRegionSessions> regionSessions_;
  std::shared_ptr<WFConfigService> configService_;
};
