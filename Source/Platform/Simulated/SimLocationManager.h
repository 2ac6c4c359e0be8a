#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/LocationManager.h>
#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {

// The simulated location hardware. One process-wide device (authorisation, services,
// availability, position, the application's monitored regions) serves every manager; each
// manager keeps its own delegate, settings, significant-change switch and ranged regions.
//
// The host (a test, the demo) drives the device through the static host controls: it moves the
// device, delivers fixes, enters and leaves regions, ranges beacons, makes monitoring fail and
// changes authorisation. Every resulting event is posted to the main queue, to be delivered when
// the host pumps it. Region events go to every live manager's delegate; fixes to the managers
// monitoring significant changes; ranging to the managers ranging that region.
//
// The monitored set can be kept in a property-list file (setStateFile), so that a relaunched
// process (relaunch()) sees the regions monitored before, as the platform keeps them.
//
// Thread-safe: port methods and host controls may be called from any thread. Make managers with
// std::make_shared (or LocationManager::make()). Lock order: the device's lock comes before a
// manager's own (the device walks its live managers); a manager never takes the device's lock
// while holding its own.
class SimLocationManager final : public LocationManager,
                                 public std::enable_shared_from_this<SimLocationManager> {
 public:
  SimLocationManager();
  ~SimLocationManager() override;
  SimLocationManager(const SimLocationManager&) = delete;
  SimLocationManager& operator=(const SimLocationManager&) = delete;

  // --- Port. ---
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override;
  std::shared_ptr<LocationManagerDelegate> delegate() const override;
  double desiredAccuracy() const override;
  void setDesiredAccuracy(double accuracy) override;
  bool allowsBackgroundLocationUpdates() const override;
  void setAllowsBackgroundLocationUpdates(bool allows) override;
  ActivityType activityType() const override;
  void setActivityType(ActivityType type) override;
  void startMonitoringSignificantLocationChanges() override;
  void stopMonitoringSignificantLocationChanges() override;
  std::vector<RegionPtr> monitoredRegions() const override;
  void startMonitoringForRegion(const RegionPtr& region) override;
  void stopMonitoringForRegion(const RegionPtr& region) override;
  double maximumRegionMonitoringDistance() const override;
  void startRangingBeaconsInRegion(const BeaconRegionPtr& region) override;
  void stopRangingBeaconsInRegion(const BeaconRegionPtr& region) override;
  std::vector<BeaconRegionPtr> rangedRegions() const override;
  void requestAlwaysAuthorization() override;
  void requestWhenInUseAuthorization() override;

  // --- Host controls: the device (process-wide). ---
  // Posts the change to every delegate when the status differs (NotDetermined at start).
  static void setAuthorizationStatus(AuthorizationStatus status);
  // What an authorisation request answers while the status is NotDetermined (the platform asks
  // only once); nullopt (the default) leaves requests unanswered.
  static void setAuthorizationRequestAnswer(std::optional<AuthorizationStatus> answer);
  static void setLocationServicesEnabled(bool enabled);                         // true at start
  static void setMonitoringAvailable(RegionClass regionClass, bool available);  // true at start
  static void setRangingAvailable(bool available);                              // true at start
  static void setMaximumRegionMonitoringDistance(double metres);                // 10000 at start
  // How many regions the application may monitor at once (20 at start); starting one more fails.
  static void setRegionLimit(std::size_t limit);
  // Starting to monitor a region with this identifier fails from now on (or no longer).
  static void setMonitoringFails(const std::string& identifier, bool fails);

  // Moves the device: every significant-change manager gets one fix there (horizontal accuracy
  // `accuracy`, the clock's time), then each monitored circular region the device crossed
  // reports an entry (from outside or unknown) or an exit (from inside).
  static void moveTo(LocationCoordinate2D coordinate, double accuracy = 65.0);
  // Delivers `locations` as they are (invalid ones too) to every significant-change manager.
  static void deliverLocations(const std::vector<Location>& locations);
  // Entry into, exit from and state of a monitored region, by identifier. False (and nothing
  // posted) when no such region is monitored. Entry and exit also set the region's state.
  static bool enterRegion(const std::string& identifier);
  static bool exitRegion(const std::string& identifier);
  static bool determineState(const std::string& identifier, RegionState state);
  // One ranging result for the beacon region `identifier`, to every manager ranging it. False
  // when nobody ranges it.
  static bool rangeBeacons(const std::string& identifier, const std::vector<Beacon>& beacons);
  // Reports a monitoring failure of a monitored region now; false when not monitored.
  static bool failMonitoring(const std::string& identifier, ErrorPtr error = nullptr);
  // The application was launched by an entry into monitored region `identifier`: the first
  // delegate set from now on hears the entry, right after its authorisation status.
  static void launchIntoRegionEntry(const std::string& identifier);

  // Keeps the monitored set in `path` (a property list rewritten at every change) and loads it
  // from there when the file exists; nullopt keeps it in memory only (the default).
  static void setStateFile(std::optional<std::string> path);
  // What a new process sees: monitored regions reloaded from the state file (none without one),
  // region states unknown, no position, no pending launch event. Live managers stay.
  static void relaunch();

  // --- Host controls: inspection. ---
  static std::vector<std::string> monitoredRegionIdentifiers();
  static RegionState regionState(const std::string& identifier);
  static std::optional<LocationCoordinate2D> devicePosition();

  bool isMonitoringSignificantLocationChanges() const;
  std::size_t significantChangeStartCount() const;
  bool desiredAccuracyWasSet() const;
  enum class AuthorizationRequest { Always, WhenInUse };
  std::vector<AuthorizationRequest> authorizationRequests() const;
  std::size_t startMonitoringCount() const;  // every call, failed ones included
  std::size_t stopMonitoringCount() const;
  // Calls of main-thread-only methods made from another thread.
  std::size_t offMainThreadCallCount() const;

  struct Device;  // the process-wide state

 private:
  friend struct Device;
  void requestAuthorization(AuthorizationRequest request);

  mutable Mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_ WF_GUARDED_BY(mutex_);
  double desiredAccuracy_ WF_GUARDED_BY(mutex_) = kLocationAccuracyBest;
  bool desiredAccuracySet_ WF_GUARDED_BY(mutex_) = false;
  bool allowsBackgroundLocationUpdates_ WF_GUARDED_BY(mutex_) = false;
  ActivityType activityType_ WF_GUARDED_BY(mutex_) = ActivityType::Other;
  bool significantChanges_ WF_GUARDED_BY(mutex_) = false;
  std::size_t significantStarts_ WF_GUARDED_BY(mutex_) = 0;
  std::vector<BeaconRegionPtr> ranged_ WF_GUARDED_BY(mutex_);
  std::vector<AuthorizationRequest> authorizationRequests_ WF_GUARDED_BY(mutex_);
  std::size_t startMonitoringCalls_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t stopMonitoringCalls_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t offMainThreadCalls_ WF_GUARDED_BY(mutex_) = 0;
};

}  // namespace wrenfeather::platform
