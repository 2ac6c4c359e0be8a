#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Application.h"
#include "Platform/LocationManager.h"

class WFBeaconService;
class WFConfigService;
class WFGeoService;
class WFLocationHelper;
class WFSettings;

namespace wrenfeather::platform {
class Bundle;
}  // namespace wrenfeather::platform

// Decides whether the library tracks location and drives the geofence and beacon engines: the
// tracking switch follows the remote configuration ("geo_regions", "beacon") and goes on whenever
// the authorisation becomes always or when-in-use; the gates check what the device, the
// authorisation and the Info.plist allow. It is the one delegate of the shared location manager
// and routes each of its events to the geofence engine or the beacon engine.
//
// Threads: made on the main thread; every location-manager event, the foreground configuration
// update and the step after switching tracking on run there. startWithConfig runs on the HTTP
// callback queue (the configuration load's completion). The tracking switch is atomic; nothing
// else is locked here. Ownership: owns the beacon and geofence engines, the helper and the shared
// location manager; the settings store and configuration service are non-owning. Make it with
// std::make_shared and destroy it on the main thread.
class WFLocationService final : public wrenfeather::platform::LocationManagerDelegate,
                                public std::enable_shared_from_this<WFLocationService> {
 public:
  using ConfigUpdateCompletion =
      std::function<void(wrenfeather::platform::BackgroundFetchResult result)>;
  using BeaconUpdatesCompletion = std::function<void(
      std::optional<std::string> configJSON, wrenfeather::platform::BackgroundFetchResult result)>;
  using GatesCallback = std::function<void(bool geofencesAvailable, bool beaconsAvailable)>;

  // Becomes the manager's delegate; asks for the best accuracy only when the Info.plist has
  // "NSLocationAlwaysUsageDescription". `beacons` may be absent.
  WFLocationService(std::weak_ptr<WFSettings> settings,
                    std::weak_ptr<WFConfigService> configService,
                    std::shared_ptr<WFBeaconService> beacons,
                    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                    std::shared_ptr<WFGeoService> geoService);
  ~WFLocationService() override;
  WFLocationService(const WFLocationService&) = delete;
  WFLocationService& operator=(const WFLocationService&) = delete;

  // Sets the tracking switch from the loaded configuration (geofences off under "geo_mode" 1).
  void startWithConfig();
  // The tracking switch. On: allows background updates when the "location" background mode is
  // declared, hands the configuration to the geofence engine, then queues the configuration
  // update on the main queue. Off: stops significant-change updates only.
  void configureLocationUpdates(bool enabled);
  // Calls `callback` (before returning) with the geofence gate and the beacon gate.
  void checkLocationRegionsAvailableForMonitoring(const GatesCallback& callback);
  // Location services on and authorisation neither denied nor restricted: region monitoring
  // availability; otherwise clears the stored last location and answers false.
  bool checkGeoRegionMonitoringCapability();
  bool checkBeaconMonitoringCapability();
  bool rangingCapable();
  // Has the beacon engine apply the "beacon" section; without one, no text and "no data".
  void startBeaconUpdates(const BeaconUpdatesCompletion& completion);
  // Re-applies the engines as the gates allow; an absent completion is not called.
  void configUpdateWithBeacons(bool withBeacons, bool enableSignificantLocationUpdates,
                               const ConfigUpdateCompletion& completion);

  bool isLocationTrackingEnabled() const { return isLocationTrackingEnabled_.load(); }

  // Location-manager events (main thread).
  void locationManagerDidUpdateLocations(
      wrenfeather::platform::LocationManager& manager,
      const std::vector<wrenfeather::platform::Location>& locations) override;
  void locationManagerDidChangeAuthorizationStatus(
      wrenfeather::platform::LocationManager& manager,
      wrenfeather::platform::AuthorizationStatus status) override;
  void locationManagerDidDetermineState(wrenfeather::platform::LocationManager& manager,
                                        wrenfeather::platform::RegionState state,
                                        const wrenfeather::platform::RegionPtr& region) override;
  void locationManagerDidStartMonitoringForRegion(
      wrenfeather::platform::LocationManager& manager,
      const wrenfeather::platform::RegionPtr& region) override;
  void locationManagerMonitoringDidFailForRegion(
      wrenfeather::platform::LocationManager& manager,
      const wrenfeather::platform::RegionPtr& region,
      const wrenfeather::platform::ErrorPtr& error) override;
  void locationManagerDidEnterRegion(wrenfeather::platform::LocationManager& manager,
                                     const wrenfeather::platform::RegionPtr& region) override;
  void locationManagerDidExitRegion(wrenfeather::platform::LocationManager& manager,
                                    const wrenfeather::platform::RegionPtr& region) override;
  void locationManagerDidRangeBeacons(
      wrenfeather::platform::LocationManager& manager,
      const std::vector<wrenfeather::platform::Beacon>& beacons,
      const wrenfeather::platform::BeaconRegionPtr& region) override;

  const std::shared_ptr<WFGeoService>& geoService() const { return geoService_; }
  const std::shared_ptr<WFBeaconService>& beacons() const { return beacons_; }
  const std::shared_ptr<wrenfeather::platform::LocationManager>& locationManager() const {
    return locationManager_;
  }

 private:
  class DelegateProxy;

  // Geofences enabled and "geo_mode" other than 1.
  bool geofencesEnabled() const;
  void afterSwitchingOn();
  void beginRegionEntryTask();

  // The beacon engine's operations, each a no-op while there is no engine.
  bool beaconConfigIsStale() const;
  void beaconDidDetermineState(wrenfeather::platform::RegionState state,
                               const wrenfeather::platform::BeaconRegionPtr& region);
  void beaconDidEnterRegion(const wrenfeather::platform::BeaconRegionPtr& region);
  void beaconDidExitRegion(const wrenfeather::platform::BeaconRegionPtr& region);
  void beaconRangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons,
                            const wrenfeather::platform::BeaconRegionPtr& region);

  std::shared_ptr<wrenfeather::platform::Bundle> bundle_;
  std::atomic<bool> isLocationTrackingEnabled_{false};
  const std::weak_ptr<WFSettings> settings_;
  const std::shared_ptr<WFBeaconService> beacons_;
  const std::shared_ptr<WFGeoService> geoService_;
  const std::shared_ptr<wrenfeather::platform::LocationManager> locationManager_;
  const std::shared_ptr<WFLocationHelper> locationHelper_;
  const std::weak_ptr<WFConfigService> configService_;
  std::shared_ptr<DelegateProxy> delegateProxy_;
};
