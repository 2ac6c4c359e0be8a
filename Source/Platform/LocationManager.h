#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Error.h>

namespace wrenfeather::platform {

// The application's location authorisation, as the platform reports it.
enum class AuthorizationStatus : std::int32_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

// What the device knows of its position relative to a monitored region.
enum class RegionState : long { Unknown = 0, Inside = 1, Outside = 2 };

// How the application moves, a hint for location updates.
enum class ActivityType : long {
  Other = 1,
  AutomotiveNavigation = 2,
  Fitness = 3,
  OtherNavigation = 4,
  Airborne = 5,
};

// How close a ranged beacon is.
enum class Proximity : long { Unknown = 0, Immediate = 1, Near = 2, Far = 3 };

// Desired accuracies, in metres; the two negative values are the platform's named best ones.
inline constexpr double kLocationAccuracyBestForNavigation = -2.0;
inline constexpr double kLocationAccuracyBest = -1.0;
inline constexpr double kLocationAccuracyNearestTenMeters = 10.0;
inline constexpr double kLocationAccuracyHundredMeters = 100.0;
inline constexpr double kLocationAccuracyKilometer = 1000.0;
inline constexpr double kLocationAccuracyThreeKilometers = 3000.0;

// Errors of the location port.
inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
inline constexpr long kLocationErrorRegionMonitoringDenied = 4;
inline constexpr long kLocationErrorRegionMonitoringFailure = 5;

struct LocationCoordinate2D {
  double latitude = 0.0;   // degrees
  double longitude = 0.0;  // degrees
  bool operator==(const LocationCoordinate2D&) const = default;
};

// One location fix.
struct Location {
  LocationCoordinate2D coordinate;
  double altitude = 0.0;            // metres
  double horizontalAccuracy = 0.0;  // metres; negative marks an invalid fix
  double verticalAccuracy = -1.0;   // metres; negative: no altitude
  double timestamp = 0.0;           // seconds since 1970
};

// A region the platform can monitor. Immutable once handed to the port; shared as RegionPtr.
// Regions are told apart by identifier: monitoring a region whose identifier is already
// monitored replaces it.
class Region {
 public:
  enum class Kind { Circular, Beacon };

  virtual ~Region() = default;
  virtual Kind kind() const = 0;
  // How the region renders where a log line formats it: "<Kind> (identifier:'<id>', ...)".
  virtual std::string description() const = 0;

  const std::string& identifier() const { return identifier_; }
  bool notifyOnEntry() const { return notifyOnEntry_; }
  bool notifyOnExit() const { return notifyOnExit_; }
  void setNotifyOnEntry(bool notify) { notifyOnEntry_ = notify; }
  void setNotifyOnExit(bool notify) { notifyOnExit_ = notify; }

 protected:
  explicit Region(std::string identifier) : identifier_(std::move(identifier)) {}
  Region(const Region&) = default;
  Region& operator=(const Region&) = default;

 private:
  std::string identifier_;
  bool notifyOnEntry_ = true;
  bool notifyOnExit_ = true;
};

using RegionPtr = std::shared_ptr<const Region>;

// A circle on the earth's surface.
class CircularRegion final : public Region {
 public:
  CircularRegion(LocationCoordinate2D center, double radius, std::string identifier)
      : Region(std::move(identifier)), center_(center), radius_(radius) {}

  Kind kind() const override { return Kind::Circular; }
  // "CircularRegion (identifier:'<id>', center:<+lat,+lon>, radius:<r>m)", six decimals for the
  // centre and two for the radius.
  std::string description() const override;

  LocationCoordinate2D center() const { return center_; }
  double radius() const { return radius_; }  // metres
  // On the sphere of the platform's distance measure (radius 6371 km).
  bool containsCoordinate(LocationCoordinate2D coordinate) const;

 private:
  LocationCoordinate2D center_;
  double radius_;
};

// The beacons of one proximity UUID, optionally narrowed to a major and then a minor.
class BeaconRegion final : public Region {
 public:
  // `proximityUUID` must be a UUID in 8-4-4-4-12 hexadecimal form (any letter case); it is kept in
  // upper case. Returns null for text that is not a UUID, or a minor without a major.
  static std::shared_ptr<BeaconRegion> make(const std::string& proximityUUID,
                                            std::optional<std::uint16_t> major,
                                            std::optional<std::uint16_t> minor,
                                            std::string identifier);

  Kind kind() const override { return Kind::Beacon; }
  // "BeaconRegion (identifier:'<id>', uuid:<UUID>, major:<n or *>, minor:<n or *>)".
  std::string description() const override;

  const std::string& proximityUUID() const { return proximityUUID_; }  // upper case
  std::optional<std::uint16_t> major() const { return major_; }
  std::optional<std::uint16_t> minor() const { return minor_; }
  bool notifyEntryStateOnDisplay() const { return notifyEntryStateOnDisplay_; }
  void setNotifyEntryStateOnDisplay(bool notify) { notifyEntryStateOnDisplay_ = notify; }

  // The UUID in upper-case 8-4-4-4-12 form, or nullopt when `text` is not a UUID.
  static std::optional<std::string> canonicalUUID(const std::string& text);

 private:
  BeaconRegion(std::string proximityUUID, std::optional<std::uint16_t> major,
               std::optional<std::uint16_t> minor, std::string identifier)
      : Region(std::move(identifier)),
        proximityUUID_(std::move(proximityUUID)),
        major_(major),
        minor_(minor) {}

  std::string proximityUUID_;
  std::optional<std::uint16_t> major_;
  std::optional<std::uint16_t> minor_;
  bool notifyEntryStateOnDisplay_ = false;
};

using BeaconRegionPtr = std::shared_ptr<const BeaconRegion>;

// The beacon region of `region`, or null when it is another kind (or null).
BeaconRegionPtr asBeaconRegion(const RegionPtr& region);
// The circular region of `region`, or null when it is another kind (or null).
std::shared_ptr<const CircularRegion> asCircularRegion(const RegionPtr& region);

// One beacon seen while ranging.
struct Beacon {
  std::string proximityUUID;  // upper-case 8-4-4-4-12 form
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  Proximity proximity = Proximity::Unknown;
  double accuracy = -1.0;  // metres; -1 when unknown
  long rssi = 0;           // dBm; 0 when unknown
  double timestamp = 0.0;  // seconds since 1970
};

// The classes of region whose monitoring availability can be asked for.
enum class RegionClass { Region, CircularRegion, BeaconRegion };

class LocationManager;

// The receiver of a location manager's events. Every callback runs on the main queue, never
// from inside a call of the manager, with the manager that produced it. Default bodies do
// nothing.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;

  // Fixes in the order the platform delivers them (invalid ones included), oldest first.
  virtual void locationManagerDidUpdateLocations(LocationManager& /*manager*/,
                                                 const std::vector<Location>& /*locations*/) {}
  virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& /*manager*/,
                                                           AuthorizationStatus /*status*/) {}
  virtual void locationManagerDidDetermineState(LocationManager& /*manager*/, RegionState /*state*/,
                                                const RegionPtr& /*region*/) {}
  virtual void locationManagerDidStartMonitoringForRegion(LocationManager& /*manager*/,
                                                          const RegionPtr& /*region*/) {}
  // `region` may be null when the platform cannot say which region failed.
  virtual void locationManagerMonitoringDidFailForRegion(LocationManager& /*manager*/,
                                                         const RegionPtr& /*region*/,
                                                         const ErrorPtr& /*error*/) {}
  virtual void locationManagerDidEnterRegion(LocationManager& /*manager*/,
                                             const RegionPtr& /*region*/) {}
  virtual void locationManagerDidExitRegion(LocationManager& /*manager*/,
                                            const RegionPtr& /*region*/) {}
  // Also called with an empty list while ranging finds nothing.
  virtual void locationManagerDidRangeBeacons(LocationManager& /*manager*/,
                                              const std::vector<Beacon>& /*beacons*/,
                                              const BeaconRegionPtr& /*region*/) {}
};

// The location hardware: authorisation, significant-change updates, region monitoring, beacon
// ranging. Monitored regions belong to the application (every manager of the process sees the
// same set) and survive relaunches; everything else is per manager.
//
// Threads: every method is thread-safe unless it says otherwise. Events reach the delegate on the
// main queue only (posted, never called from inside a method), so a manager made on the main
// thread calls back there. Ownership: the delegate is held weakly; a delegate that is gone hears
// nothing. A manager must be owned by a std::shared_ptr (events are posted with a weak hold on
// it).
class LocationManager {
 public:
  virtual ~LocationManager() = default;

  // --- Class-level facts of the device. Thread-safe; make no manager. ---
  static AuthorizationStatus authorizationStatus();
  static bool locationServicesEnabled();
  static bool isMonitoringAvailableForClass(RegionClass regionClass);
  static bool isRangingAvailable();

  // A new manager with the platform's defaults: a SimLocationManager unless the host installed
  // another maker.
  static std::shared_ptr<LocationManager> make();
  // An empty maker restores the default.
  static void setMaker(std::function<std::shared_ptr<LocationManager>()> maker);

  // Setting a delegate posts the current authorisation status to it once.
  virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;
  virtual std::shared_ptr<LocationManagerDelegate> delegate() const = 0;

  // Metres; kLocationAccuracyBest by default.
  virtual double desiredAccuracy() const = 0;
  virtual void setDesiredAccuracy(double accuracy) = 0;
  virtual bool allowsBackgroundLocationUpdates() const = 0;  // false by default
  virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;
  virtual ActivityType activityType() const = 0;  // Other by default
  virtual void setActivityType(ActivityType type) = 0;

  // Fixes reach the delegate whenever the device has moved significantly.
  virtual void startMonitoringSignificantLocationChanges() = 0;
  virtual void stopMonitoringSignificantLocationChanges() = 0;

  // The application's monitored regions, in the order monitoring began.
  virtual std::vector<RegionPtr> monitoredRegions() const = 0;
  // Success: didStartMonitoringForRegion. Failure (class unavailable, denied authorisation, the
  // platform's region limit, ...): monitoringDidFailForRegion, and the region is not monitored.
  virtual void startMonitoringForRegion(const RegionPtr& region) = 0;
  // Stops the monitored region with the same identifier; unknown identifiers are ignored.
  virtual void stopMonitoringForRegion(const RegionPtr& region) = 0;
  // The largest radius the platform monitors, metres.
  virtual double maximumRegionMonitoringDistance() const = 0;

  // Ranging results reach the delegate about once a second while ranging runs.
  virtual void startRangingBeaconsInRegion(const BeaconRegionPtr& region) = 0;
  virtual void stopRangingBeaconsInRegion(const BeaconRegionPtr& region) = 0;
  virtual std::vector<BeaconRegionPtr> rangedRegions() const = 0;

  // Ask the user for authorisation. The answer, if the status changes, reaches the delegate as
  // an authorisation change. REQUIRES: main thread.
  virtual void requestAlwaysAuthorization() = 0;
  virtual void requestWhenInUseAuthorization() = 0;
};

}  // namespace wrenfeather::platform
