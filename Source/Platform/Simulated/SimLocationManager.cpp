/*
 * Simulates location services with one process-wide device shared by the manager objects. The
 * device holds the authorization, the monitored regions with their states and the position; a
 * manager holds its own delegate, settings, ranged regions and call counts. Port calls and host
 * controls change state under a lock, note which managers to tell, release the lock and then queue
 * the delegate calls on the main queue, so a delegate is not called from inside the call that
 * caused the event. Monitored regions can be kept in a property-list file, which lets them outlast
 * a simulated relaunch.
 */
#include "Platform/Simulated/SimLocationManager.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/Mutex.h"
#include "Platform/PropertyList.h"

namespace wrenfeather::platform {

namespace {

using Event = std::function<void(LocationManagerDelegate&, LocationManager&)>;
using Json = nlohmann::json;

ErrorPtr monitoringError(long code) {
  return Error::make(kLocationErrorDomain, code,
                     code == kLocationErrorRegionMonitoringDenied ? "Region monitoring denied"
                                                                  : "Region monitoring failed");
}

// Hands `event` to the manager's delegate on the main queue: to the delegate set when the event
// happened, and only while it still is the delegate (an event of before a delegate was set, or
// meant for a replaced one, is dropped).
void post(const std::weak_ptr<SimLocationManager>& manager, Event event) {
  auto strong = manager.lock();
  if (!strong) return;
  // delegate() locks the manager's mutex_, which is one reason callers post only after their
  // locked block has ended.
  auto target = strong->delegate();
  if (!target) return;
  // Both ends are captured weakly, so a queued event keeps neither the manager nor its delegate
  // alive.
  std::weak_ptr<LocationManagerDelegate> weakTarget = target;
  Dispatch::mainQueue()->async([manager, weakTarget, event = std::move(event)] {
    auto strongManager = manager.lock();
    auto delegate = weakTarget.lock();
    if (!strongManager || !delegate || strongManager->delegate() != delegate) return;
    event(*delegate, *strongManager);
  });
}

void postAll(const std::vector<std::weak_ptr<SimLocationManager>>& managers, const Event& event) {
  // Each manager gets its own copy of the event, queued in the order of the list, and its delegate
  // is looked up separately.
  for (const auto& manager : managers) post(manager, event);
}

// Writes the entry that regionFromPlist() reads back, so a key renamed or added here must change
// there as well. A kind other than circular is treated as a beacon.
Json regionToPlist(const Region& region) {
  Json entry = {{"identifier", region.identifier()},
                {"notifyOnEntry", region.notifyOnEntry()},
                {"notifyOnExit", region.notifyOnExit()}};
  if (region.kind() == Region::Kind::Circular) {
    const auto& circle = static_cast<const CircularRegion&>(region);
    entry["kind"] = "circular";
    entry["latitude"] = circle.center().latitude;
    entry["longitude"] = circle.center().longitude;
    entry["radius"] = circle.radius();
  } else {
    const auto& beacon = static_cast<const BeaconRegion&>(region);
    entry["kind"] = "beacon";
    entry["uuid"] = beacon.proximityUUID();
    // An absent number is left out rather than stored as null: null has no property-list form, and
    // a single one would make the whole list fail to encode.
    if (beacon.major()) entry["major"] = *beacon.major();
    if (beacon.minor()) entry["minor"] = *beacon.minor();
    entry["notifyEntryStateOnDisplay"] = beacon.notifyEntryStateOnDisplay();
  }
  return entry;
}

// Reads a 16-bit number: 0 and 65535 are taken, while -1, 65536, a real or a string give nullopt,
// the same as a missing key. An unsigned value above the signed 64-bit range turns negative in the
// conversion and is refused by the same test.
std::optional<std::uint16_t> plistShort(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < 0 || value > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A value of another type counts as missing: the number 1 gives the fallback, not true.
bool plistBool(const Json& entry, const char* key, bool fallback) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

// A region of the state file, or null for an entry of another shape.
RegionPtr regionFromPlist(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto identifier = entry.find("identifier");
  const auto kind = entry.find("kind");
  if (identifier == entry.end() || !identifier->is_string() || kind == entry.end() ||
      !kind->is_string()) {
    return nullptr;
  }
  std::shared_ptr<Region> region;
  if (*kind == "circular") {
    const auto latitude = entry.find("latitude");
    const auto longitude = entry.find("longitude");
    const auto radius = entry.find("radius");
    // is_number() accepts integers as well as reals, so a radius stored as the integer 100 loads
    // as 100.0.
    if (latitude == entry.end() || !latitude->is_number() || longitude == entry.end() ||
        !longitude->is_number() || radius == entry.end() || !radius->is_number()) {
      return nullptr;
    }
    region = std::make_shared<CircularRegion>(
        LocationCoordinate2D{latitude->get<double>(), longitude->get<double>()},
        radius->get<double>(), identifier->get<std::string>());
  } else if (*kind == "beacon") {
    const auto uuid = entry.find("uuid");
    if (uuid == entry.end() || !uuid->is_string()) return nullptr;
    auto beacon = BeaconRegion::make(uuid->get<std::string>(), plistShort(entry, "major"),
                                     plistShort(entry, "minor"), identifier->get<std::string>());
    // A beacon that make() refuses is dropped like any other malformed entry, and load() carries
    // on with the rest.
    if (!beacon) return nullptr;
    beacon->setNotifyEntryStateOnDisplay(plistBool(entry, "notifyEntryStateOnDisplay", false));
    region = beacon;
  } else {
    return nullptr;
  }
  // A missing entry or exit flag counts as on, while the display flag of a beacon counts as off.
  region->setNotifyOnEntry(plistBool(entry, "notifyOnEntry", true));
  region->setNotifyOnExit(plistBool(entry, "notifyOnExit", true));
  return region;
}

}  // namespace

// The state shared by the managers, guarded by its own mutex. Code that needs a manager's mutex as
// well must take this one first; taking them the other way round could deadlock with
// significantManagers() or rangeBeacons().
struct SimLocationManager::Device {
  Mutex mutex;
  AuthorizationStatus status WF_GUARDED_BY(mutex) = AuthorizationStatus::NotDetermined;
  // Nullopt or NotDetermined leaves authorization requests unanswered.
  std::optional<AuthorizationStatus> requestAnswer WF_GUARDED_BY(mutex);
  bool servicesEnabled WF_GUARDED_BY(mutex) = true;
  // Holds only what the host has set; a class without an entry counts as available.
  std::map<RegionClass, bool> available WF_GUARDED_BY(mutex);
  bool rangingAvailable WF_GUARDED_BY(mutex) = true;
  double maximumDistance WF_GUARDED_BY(mutex) = 10000.0;
  std::size_t regionLimit WF_GUARDED_BY(mutex) = 20;
  // Identifiers whose monitoring is made to fail when it is started.
  std::set<std::string> failing WF_GUARDED_BY(mutex);
  // Holds at most one region per identifier: a new start replaces the old one, and load() keeps
  // the first of any duplicates.
  std::vector<RegionPtr> monitored WF_GUARDED_BY(mutex);
  // Last known state by identifier. Loading does not fill it, and a missing entry is reported as
  // Unknown.
  std::map<std::string, RegionState> states WF_GUARDED_BY(mutex);
  std::optional<LocationCoordinate2D> position WF_GUARDED_BY(mutex);
  std::optional<std::string> stateFile WF_GUARDED_BY(mutex);
  // Kept as identifiers and matched to monitored regions only when a delegate is set, so an entry
  // may be queued before its region is monitored.
  std::vector<std::string> pendingLaunchEntries WF_GUARDED_BY(mutex);
  // Plain pointers, added by the constructor and removed by the destructor under this mutex, so
  // they may be followed only while it is held.
  std::vector<SimLocationManager*> live WF_GUARDED_BY(mutex);

  static Device& get() {
    static auto* device = new Device;  // leaked: managers may outlive static destruction
    return *device;
  }

  bool isAvailable(RegionClass regionClass) const WF_REQUIRES(mutex) {
    const auto found = available.find(regionClass);
    return found == available.end() || found->second;
  }

  RegionPtr findMonitored(const std::string& identifier) const WF_REQUIRES(mutex) {
    for (const auto& region : monitored) {
      if (region->identifier() == identifier) return region;
    }
    return nullptr;
  }

  // Managers being destroyed give expired handles, which post() drops.
  std::vector<std::weak_ptr<SimLocationManager>> liveManagers() const WF_REQUIRES(mutex) {
    std::vector<std::weak_ptr<SimLocationManager>> managers;
    for (auto* manager : live) managers.push_back(manager->weak_from_this());
    return managers;
  }

  // Takes each manager's lock with the device's held: the device's lock comes first.
  std::vector<std::weak_ptr<SimLocationManager>> significantManagers() const WF_REQUIRES(mutex) {
    std::vector<std::weak_ptr<SimLocationManager>> managers;
    for (auto* manager : live) {
      MutexLock lock(manager->mutex_);
      if (manager->significantChanges_) managers.push_back(manager->weak_from_this());
    }
    return managers;
  }

  // Rewrites the whole list after each change, with the mutex held so that writes follow the order
  // of the changes. States and position are not stored. A failed write is printed and the regions
  // in memory stay as they are.
  void save() const WF_REQUIRES(mutex) {
    if (!stateFile) return;
    Json list = Json::array();
    for (const auto& region : monitored) list.push_back(regionToPlist(*region));
    auto bytes = writeXMLPropertyList(list);
    auto fileSystem = FileSystem::shared();
    if (!bytes || !fileSystem) return;
    if (auto error = fileSystem->writeFileAtomically(*stateFile, *bytes)) {
      std::fprintf(stderr, "SimLocationManager: cannot write %s: %s\n", stateFile->c_str(),
                   error->description.c_str());
    }
  }

  // True when the file was there and read.
  bool load() WF_REQUIRES(mutex) {
    if (!stateFile) return false;
    auto fileSystem = FileSystem::shared();
    if (!fileSystem) return false;
    auto bytes = fileSystem->readFile(*stateFile);
    if (!bytes) return false;
    // Cleared only once the file has been read, so a missing file leaves the regions in memory
    // untouched.
    monitored.clear();
    states.clear();
    auto list = parsePropertyList(*bytes);
    // Content that is not a list leaves nothing monitored but still returns true, which keeps
    // setStateFile() from writing over the file at once.
    if (!list || !list->is_array()) return true;
    for (const auto& entry : *list) {
      auto region = regionFromPlist(entry);
      // For duplicate identifiers the first entry wins, and entries that do not form a region are
      // skipped.
      if (region && !findMonitored(region->identifier())) monitored.push_back(std::move(region));
    }
    return true;
  }

  // Works only for circles, and only once a position is known. A beacon region gives Unknown,
  // because a coordinate says nothing about being near a beacon.
  RegionState stateAt(const Region& region) const WF_REQUIRES(mutex) {
    if (region.kind() != Region::Kind::Circular || !position) return RegionState::Unknown;
    return static_cast<const CircularRegion&>(region).containsCoordinate(*position)
               ? RegionState::Inside
               : RegionState::Outside;
  }
};

// The class-level facts of the location port come from the simulated device on this platform.
AuthorizationStatus LocationManager::authorizationStatus() {
  auto& device = SimLocationManager::Device::get();
  MutexLock lock(device.mutex);
  return device.status;
}

bool LocationManager::locationServicesEnabled() {
  auto& device = SimLocationManager::Device::get();
  MutexLock lock(device.mutex);
  return device.servicesEnabled;
}

bool LocationManager::isMonitoringAvailableForClass(RegionClass regionClass) {
  auto& device = SimLocationManager::Device::get();
  MutexLock lock(device.mutex);
  return device.isAvailable(regionClass);
}

bool LocationManager::isRangingAvailable() {
  auto& device = SimLocationManager::Device::get();
  MutexLock lock(device.mutex);
  return device.rangingAvailable;
}

SimLocationManager::SimLocationManager() {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  // The raw pointer is stored because weak_from_this() is still empty during construction. Handles
  // are asked for later, and a manager not owned by a shared_ptr gives an empty one and receives
  // no events.
  device.live.push_back(this);
}

SimLocationManager::~SimLocationManager() {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.live.erase(std::remove(device.live.begin(), device.live.end(), this), device.live.end());
}

// --- Port. ---

void SimLocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  // Read before the argument is moved from, since a moved-from weak pointer is empty.
  const bool present = !delegate.expired();
  {
    MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
  }
  // Clearing the delegate stops here, so waiting launch entries are kept for the next real
  // delegate, on whichever manager it is set.
  if (!present) return;
  auto& device = Device::get();
  std::vector<RegionPtr> launchEntries;
  AuthorizationStatus status;
  {
    MutexLock lock(device.mutex);
    status = device.status;
    // The first delegate set takes the whole list, and identifiers that are not monitored are
    // dropped. With "a" and "b" waiting and only "b" monitored, it hears the status and then one
    // entry, for "b".
    for (const auto& identifier : device.pendingLaunchEntries) {
      if (auto region = device.findMonitored(identifier)) launchEntries.push_back(region);
    }
    device.pendingLaunchEntries.clear();
  }
  const auto self = weak_from_this();
  // The current status is posted each time a delegate is set, even if it has not changed, and is
  // queued ahead of the launch entries.
  post(self, [status](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidChangeAuthorizationStatus(m, status);
  });
  for (const auto& region : launchEntries) {
    post(self, [region](LocationManagerDelegate& d, LocationManager& m) {
      d.locationManagerDidEnterRegion(m, region);
    });
  }
}

std::shared_ptr<LocationManagerDelegate> SimLocationManager::delegate() const {
  MutexLock lock(mutex_);
  return delegate_.lock();
}

double SimLocationManager::desiredAccuracy() const {
  MutexLock lock(mutex_);
  return desiredAccuracy_;
}

void SimLocationManager::setDesiredAccuracy(double accuracy) {
  MutexLock lock(mutex_);
  desiredAccuracy_ = accuracy;
  // Tells an accuracy that was set from the initial one, even when the two numbers are equal.
  desiredAccuracySet_ = true;
}

bool SimLocationManager::allowsBackgroundLocationUpdates() const {
  MutexLock lock(mutex_);
  return allowsBackgroundLocationUpdates_;
}

void SimLocationManager::setAllowsBackgroundLocationUpdates(bool allows) {
  MutexLock lock(mutex_);
  allowsBackgroundLocationUpdates_ = allows;
}

ActivityType SimLocationManager::activityType() const {
  MutexLock lock(mutex_);
  return activityType_;
}

void SimLocationManager::setActivityType(ActivityType type) {
  MutexLock lock(mutex_);
  activityType_ = type;
}

void SimLocationManager::startMonitoringSignificantLocationChanges() {
  MutexLock lock(mutex_);
  significantChanges_ = true;
  // Starts are counted but not nested: after three starts, one stop turns the updates off.
  ++significantStarts_;
}

void SimLocationManager::stopMonitoringSignificantLocationChanges() {
  MutexLock lock(mutex_);
  significantChanges_ = false;
}

std::vector<RegionPtr> SimLocationManager::monitoredRegions() const {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  // The list belongs to the device, so it includes regions started through other managers.
  return device.monitored;
}

void SimLocationManager::startMonitoringForRegion(const RegionPtr& region) {
  {
    MutexLock lock(mutex_);
    // Counted before the null check, so a call without a region shows up in the count but has no
    // other effect.
    ++startMonitoringCalls_;
  }
  if (!region) return;
  auto& device = Device::get();
  ErrorPtr error;
  {
    MutexLock lock(device.mutex);
    const auto regionClass = region->kind() == Region::Kind::Beacon ? RegionClass::BeaconRegion
                                                                    : RegionClass::CircularRegion;
    // A region that replaces one with the same identifier does not count against the limit. With
    // 20 monitored and a limit of 20, restarting a known identifier works, while a new one fails.
    const bool replaces = device.findMonitored(region->identifier()) != nullptr;
    // The first test that matches picks the error code. Switching off the general Region class
    // stops both kinds of region, whatever their own switch says.
    if (!device.isAvailable(regionClass) || !device.isAvailable(RegionClass::Region)) {
      error = monitoringError(kLocationErrorRegionMonitoringFailure);
    } else if (device.status == AuthorizationStatus::Denied ||
               device.status == AuthorizationStatus::Restricted) {
      error = monitoringError(kLocationErrorRegionMonitoringDenied);
    } else if (device.failing.count(region->identifier()) != 0 ||
               (!replaces && device.monitored.size() >= device.regionLimit)) {
      error = monitoringError(kLocationErrorRegionMonitoringFailure);
    } else {
      auto& monitored = device.monitored;
      // The old region goes before the new one is added, which keeps identifiers unique and puts
      // the restarted region last.
      monitored.erase(std::remove_if(monitored.begin(), monitored.end(),
                                     [&](const RegionPtr& r) {
                                       return r->identifier() == region->identifier();
                                     }),
                      monitored.end());
      monitored.push_back(region);
      // The starting state is noted without an entry event. If the device is already within the
      // circle, the region starts as Inside, and a later move within it reports nothing.
      device.states[region->identifier()] = device.stateAt(*region);
      device.save();
    }
  }
  // Only the manager that was called hears the outcome, unlike region crossings, which go to all
  // live managers.
  const auto self = weak_from_this();
  if (error) {
    post(self, [region, error](LocationManagerDelegate& d, LocationManager& m) {
      d.locationManagerMonitoringDidFailForRegion(m, region, error);
    });
  } else {
    post(self, [region](LocationManagerDelegate& d, LocationManager& m) {
      d.locationManagerDidStartMonitoringForRegion(m, region);
    });
  }
}

void SimLocationManager::stopMonitoringForRegion(const RegionPtr& region) {
  {
    MutexLock lock(mutex_);
    ++stopMonitoringCalls_;
  }
  if (!region) return;
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  auto& monitored = device.monitored;
  const auto before = monitored.size();
  // Matches by identifier, so another object with the same identifier works, as does a region
  // started through another manager.
  monitored.erase(
      std::remove_if(monitored.begin(), monitored.end(),
                     [&](const RegionPtr& r) { return r->identifier() == region->identifier(); }),
      monitored.end());
  // An unknown region changes nothing, so the file is not rewritten. Success is not reported to a
  // delegate.
  if (monitored.size() != before) {
    device.states.erase(region->identifier());
    device.save();
  }
}

double SimLocationManager::maximumRegionMonitoringDistance() const {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  return device.maximumDistance;
}

void SimLocationManager::startRangingBeaconsInRegion(const BeaconRegionPtr& region) {
  // isRangingAvailable() takes the device's mutex, so it has to run before this manager's own is
  // locked to keep the lock order. When ranging is unavailable the call ends without an error
  // event.
  if (!region || !LocationManager::isRangingAvailable()) return;
  MutexLock lock(mutex_);
  // Ranged regions belong to this manager alone and are not saved. Starting the same identifier
  // again replaces the earlier region, so one rangeBeacons() call reaches this manager once.
  ranged_.erase(std::remove_if(ranged_.begin(), ranged_.end(),
                               [&](const BeaconRegionPtr& r) {
                                 return r->identifier() == region->identifier();
                               }),
                ranged_.end());
  ranged_.push_back(region);
}

void SimLocationManager::stopRangingBeaconsInRegion(const BeaconRegionPtr& region) {
  if (!region) return;
  MutexLock lock(mutex_);
  ranged_.erase(std::remove_if(ranged_.begin(), ranged_.end(),
                               [&](const BeaconRegionPtr& r) {
                                 return r->identifier() == region->identifier();
                               }),
                ranged_.end());
}

std::vector<BeaconRegionPtr> SimLocationManager::rangedRegions() const {
  MutexLock lock(mutex_);
  return ranged_;
}

void SimLocationManager::requestAlwaysAuthorization() {
  requestAuthorization(AuthorizationRequest::Always);
}

void SimLocationManager::requestWhenInUseAuthorization() {
  requestAuthorization(AuthorizationRequest::WhenInUse);
}

void SimLocationManager::requestAuthorization(AuthorizationRequest request) {
  {
    MutexLock lock(mutex_);
    if (!Dispatch::isMainThread()) ++offMainThreadCalls_;
    // Logged before the device is consulted, so requests that change nothing are still recorded.
    authorizationRequests_.push_back(request);
  }
  auto& device = Device::get();
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  AuthorizationStatus status;
  {
    MutexLock lock(device.mutex);
    // A request has an effect only while the status is undecided and the host has prepared an
    // answer. Both kinds of request get that same answer.
    if (device.status != AuthorizationStatus::NotDetermined || !device.requestAnswer ||
        *device.requestAnswer == AuthorizationStatus::NotDetermined) {
      return;
    }
    // Tested and changed under one lock, so of two requests made at the same time only one is
    // answered. All live managers are told, not just the one that asked.
    status = device.status = *device.requestAnswer;
    managers = device.liveManagers();
  }
  postAll(managers, [status](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidChangeAuthorizationStatus(m, status);
  });
}

// --- Host controls: the device. ---

void SimLocationManager::setAuthorizationStatus(AuthorizationStatus status) {
  auto& device = Device::get();
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  {
    MutexLock lock(device.mutex);
    // Setting the same status again posts nothing.
    if (device.status == status) return;
    device.status = status;
    managers = device.liveManagers();
  }
  postAll(managers, [status](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidChangeAuthorizationStatus(m, status);
  });
}

void SimLocationManager::setAuthorizationRequestAnswer(std::optional<AuthorizationStatus> answer) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.requestAnswer = answer;
}

void SimLocationManager::setLocationServicesEnabled(bool enabled) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.servicesEnabled = enabled;
}

void SimLocationManager::setMonitoringAvailable(RegionClass regionClass, bool available) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.available[regionClass] = available;
}

void SimLocationManager::setRangingAvailable(bool available) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.rangingAvailable = available;
}

void SimLocationManager::setMaximumRegionMonitoringDistance(double metres) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.maximumDistance = metres;
}

void SimLocationManager::setRegionLimit(std::size_t limit) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  // Looked at only when monitoring starts: lowering the limit below the present count removes no
  // region.
  device.regionLimit = limit;
}

// Affects later starts only; a region already monitored stays so. Use failMonitoring() to report a
// failure for one of those.
void SimLocationManager::setMonitoringFails(const std::string& identifier, bool fails) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  if (fails) {
    device.failing.insert(identifier);
  } else {
    device.failing.erase(identifier);
  }
}

// Sets the position, works out which circles were crossed and posts the fix before the crossings.
// Take a circle of radius 100 that was Inside: a move to 50 from the centre reports nothing, one
// to 150 reports an exit, and a return to 50 an entry.
void SimLocationManager::moveTo(LocationCoordinate2D coordinate, double accuracy) {
  auto& device = Device::get();
  std::vector<std::weak_ptr<SimLocationManager>> fixReceivers;
  std::vector<std::weak_ptr<SimLocationManager>> everyone;
  std::vector<std::pair<RegionPtr, bool>> crossings;  // region, entered
  {
    MutexLock lock(device.mutex);
    device.position = coordinate;
    fixReceivers = device.significantManagers();
    everyone = device.liveManagers();
    for (const auto& region : device.monitored) {
      // Beacon regions keep their state here; a position cannot decide it, and stateAt() would
      // overwrite it with Unknown.
      if (region->kind() != Region::Kind::Circular) continue;
      auto& state = device.states[region->identifier()];
      const RegionState now = device.stateAt(*region);
      if (now == RegionState::Inside && state != RegionState::Inside) {
        if (region->notifyOnEntry()) crossings.emplace_back(region, true);
      } else if (now == RegionState::Outside && state == RegionState::Inside) {
        if (region->notifyOnExit()) crossings.emplace_back(region, false);
      }
      // Stored even when the notify flag kept the event back, so the next move is compared with
      // where the device really was.
      state = now;
    }
  }
  Location fix;
  fix.coordinate = coordinate;
  fix.horizontalAccuracy = accuracy;
  fix.timestamp = Clock::shared()->now();
  const std::vector<Location> fixes{fix};
  // Only managers watching significant changes get the fix, while crossings go to all live
  // managers, in the order the regions are monitored.
  postAll(fixReceivers, [fixes](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidUpdateLocations(m, fixes);
  });
  for (const auto& [region, entered] : crossings) {
    postAll(everyone,
            [region = region, entered = entered](LocationManagerDelegate& d, LocationManager& m) {
              if (entered) {
                d.locationManagerDidEnterRegion(m, region);
              } else {
                d.locationManagerDidExitRegion(m, region);
              }
            });
  }
}

// Passes the given fixes on as they are. The device's position and the region states do not
// change, so no crossing follows; moveTo() does both.
void SimLocationManager::deliverLocations(const std::vector<Location>& locations) {
  auto& device = Device::get();
  std::vector<std::weak_ptr<SimLocationManager>> receivers;
  {
    MutexLock lock(device.mutex);
    receivers = device.significantManagers();
  }
  postAll(receivers, [locations](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidUpdateLocations(m, locations);
  });
}

bool SimLocationManager::enterRegion(const std::string& identifier) {
  auto& device = Device::get();
  RegionPtr region;
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  {
    MutexLock lock(device.mutex);
    region = device.findMonitored(identifier);
    if (!region) return false;
    // The entry is reported even if the region was already Inside or has notifyOnEntry off. The
    // position stays put, so for a circle the next moveTo() compares against this state: if it
    // ends outside, an exit follows.
    device.states[identifier] = RegionState::Inside;
    managers = device.liveManagers();
  }
  postAll(managers, [region](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidEnterRegion(m, region);
  });
  return true;
}

bool SimLocationManager::exitRegion(const std::string& identifier) {
  auto& device = Device::get();
  RegionPtr region;
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  {
    MutexLock lock(device.mutex);
    region = device.findMonitored(identifier);
    if (!region) return false;
    // Mirrors enterRegion(): a later moveTo() that ends within the circle reports a new entry,
    // even if the device had been there all along.
    device.states[identifier] = RegionState::Outside;
    managers = device.liveManagers();
  }
  postAll(managers, [region](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidExitRegion(m, region);
  });
  return true;
}

bool SimLocationManager::determineState(const std::string& identifier, RegionState state) {
  auto& device = Device::get();
  RegionPtr region;
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  {
    MutexLock lock(device.mutex);
    region = device.findMonitored(identifier);
    if (!region) return false;
    // The state is stored and reported as determined, with no entry or exit event, though later
    // moves are compared with it.
    device.states[identifier] = state;
    managers = device.liveManagers();
  }
  postAll(managers, [region, state](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerDidDetermineState(m, state, region);
  });
  return true;
}

bool SimLocationManager::rangeBeacons(const std::string& identifier,
                                      const std::vector<Beacon>& beacons) {
  auto& device = Device::get();
  std::vector<std::pair<std::weak_ptr<SimLocationManager>, BeaconRegionPtr>> receivers;
  {
    MutexLock lock(device.mutex);
    for (auto* manager : device.live) {
      MutexLock managerLock(manager->mutex_);
      for (const auto& region : manager->ranged_) {
        if (region->identifier() == identifier) {
          // Each manager is paired with its own region object, because two managers may range
          // different objects under one identifier.
          receivers.emplace_back(manager->weak_from_this(), region);
        }
      }
    }
  }
  for (const auto& [manager, region] : receivers) {
    post(manager, [beacons, region = region](LocationManagerDelegate& d, LocationManager& m) {
      d.locationManagerDidRangeBeacons(m, beacons, region);
    });
  }
  // True means that some manager ranges the identifier, even if it has no delegate to hear about
  // it.
  return !receivers.empty();
}

bool SimLocationManager::failMonitoring(const std::string& identifier, ErrorPtr error) {
  auto& device = Device::get();
  RegionPtr region;
  std::vector<std::weak_ptr<SimLocationManager>> managers;
  {
    MutexLock lock(device.mutex);
    region = device.findMonitored(identifier);
    if (!region) return false;
    managers = device.liveManagers();
  }
  // A null error is replaced by the general monitoring failure. The region remains monitored and
  // its state is unchanged.
  if (!error) error = monitoringError(kLocationErrorRegionMonitoringFailure);
  postAll(managers, [region, error](LocationManagerDelegate& d, LocationManager& m) {
    d.locationManagerMonitoringDidFailForRegion(m, region, error);
  });
  return true;
}

void SimLocationManager::launchIntoRegionEntry(const std::string& identifier) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  // Delivered when a delegate is next set. Call this after relaunch(), which empties the list, and
  // before the program sets its delegate.
  device.pendingLaunchEntries.push_back(identifier);
}

void SimLocationManager::setStateFile(std::optional<std::string> path) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.stateFile = std::move(path);
  // An existing file wins over the regions in memory; if it cannot be read, it is written from
  // them. With nullopt neither step does anything, and the regions live on in memory only.
  if (!device.load()) device.save();
}

// Forgets the regions, states and position and then reads the regions back from the state file.
// Without a file nothing is monitored afterwards. Authorization, availability, limits and the live
// managers carry over.
void SimLocationManager::relaunch() {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  device.monitored.clear();
  device.states.clear();
  device.position.reset();
  device.pendingLaunchEntries.clear();
  device.load();
}

// --- Host controls: inspection. ---

std::vector<std::string> SimLocationManager::monitoredRegionIdentifiers() {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  std::vector<std::string> identifiers;
  for (const auto& region : device.monitored) identifiers.push_back(region->identifier());
  return identifiers;
}

RegionState SimLocationManager::regionState(const std::string& identifier) {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  const auto found = device.states.find(identifier);
  // Unknown also stands for an identifier that is not monitored, so this cannot tell the two
  // apart.
  return found == device.states.end() ? RegionState::Unknown : found->second;
}

std::optional<LocationCoordinate2D> SimLocationManager::devicePosition() {
  auto& device = Device::get();
  MutexLock lock(device.mutex);
  return device.position;
}

bool SimLocationManager::isMonitoringSignificantLocationChanges() const {
  MutexLock lock(mutex_);
  return significantChanges_;
}

std::size_t SimLocationManager::significantChangeStartCount() const {
  MutexLock lock(mutex_);
  return significantStarts_;
}

bool SimLocationManager::desiredAccuracyWasSet() const {
  MutexLock lock(mutex_);
  return desiredAccuracySet_;
}

std::vector<SimLocationManager::AuthorizationRequest> SimLocationManager::authorizationRequests()
    const {
  MutexLock lock(mutex_);
  return authorizationRequests_;
}

std::size_t SimLocationManager::startMonitoringCount() const {
  MutexLock lock(mutex_);
  return startMonitoringCalls_;
}

std::size_t SimLocationManager::stopMonitoringCount() const {
  MutexLock lock(mutex_);
  return stopMonitoringCalls_;
}

std::size_t SimLocationManager::offMainThreadCallCount() const {
  MutexLock lock(mutex_);
  return offMainThreadCalls_;
}

}  // namespace wrenfeather::platform
