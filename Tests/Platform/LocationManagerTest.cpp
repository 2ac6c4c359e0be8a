/*
 * Pins how the simulated location manager behaves: which callbacks reach which delegates, in what
 * order, and what is refused. Static functions of SimLocationManager play the part of the host and
 * act on state that the managers share, such as the authorization status and the monitored
 * regions. Callbacks are posted, so a test acts, calls pump() to let them run, and then compares
 * the lines that a RecordingDelegate has written. The closing tests cover region values and
 * background time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/LocationManager.h"
#include "Platform/Simulated/SimLocationManager.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

// Written in upper case because that is the form BeaconRegion gives back whatever the case of its
// input, so tests can compare with it directly.
constexpr const char* kUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// Writes every callback as one line, so a test compares what arrived, and in which order.
class RecordingDelegate final : public LocationManagerDelegate {
 public:
  std::vector<std::string> events;
  // Only the latest batch is kept, while events keeps the size of each one; a test that cares
  // about the content must look before the next delivery.
  std::vector<Location> lastFixes;
  ErrorPtr lastError;

  void locationManagerDidUpdateLocations(LocationManager&,
                                         const std::vector<Location>& locations) override {
    lastFixes = locations;
    events.push_back("fixes " + std::to_string(locations.size()));
  }
  void locationManagerDidChangeAuthorizationStatus(LocationManager&,
                                                   AuthorizationStatus status) override {
    // Enum values are written as numbers. In the expectations below, 3 is AuthorizedAlways and 4
    // is AuthorizedWhenInUse.
    events.push_back("status " + std::to_string(static_cast<int>(status)));
  }
  void locationManagerDidDetermineState(LocationManager&, RegionState state,
                                        const RegionPtr& region) override {
    events.push_back("state " + std::to_string(static_cast<int>(state)) + " " +
                     region->identifier());
  }
  void locationManagerDidStartMonitoringForRegion(LocationManager&,
                                                  const RegionPtr& region) override {
    events.push_back("started " + region->identifier());
  }
  void locationManagerMonitoringDidFailForRegion(LocationManager&, const RegionPtr& region,
                                                 const ErrorPtr& error) override {
    lastError = error;
    // A null region is written as "?" and a null error as -1, so the recorder itself does not fail
    // on a callback that lacks either of them.
    events.push_back("failed " + (region ? region->identifier() : std::string("?")) + " " +
                     std::to_string(error ? error->code : -1));
  }
  void locationManagerDidEnterRegion(LocationManager&, const RegionPtr& region) override {
    events.push_back("enter " + region->identifier());
  }
  void locationManagerDidExitRegion(LocationManager&, const RegionPtr& region) override {
    events.push_back("exit " + region->identifier());
  }
  void locationManagerDidRangeBeacons(LocationManager&, const std::vector<Beacon>& beacons,
                                      const BeaconRegionPtr& region) override {
    events.push_back("ranged " + std::to_string(beacons.size()) + " " + region->identifier());
  }
};

RegionPtr circle(const std::string& id, double lat, double lon, double radius) {
  return std::make_shared<CircularRegion>(LocationCoordinate2D{lat, lon}, radius, id);
}

BeaconRegionPtr beaconRegion(const std::string& id) { return BeaconRegion::make(kUUID, 1, 2, id); }

class LocationManagerTest : public PlatformFixture {
 protected:
  // A manager with a delegate, the initial status callback already consumed.
  std::shared_ptr<SimLocationManager> makeManager(std::shared_ptr<RecordingDelegate>& delegate) {
    auto manager = std::make_shared<SimLocationManager>();
    delegate = std::make_shared<RecordingDelegate>();
    // The manager holds its delegate weakly, so the caller's reference has to keep it alive; that
    // is why it is handed out through the parameter.
    manager->setDelegate(delegate);
    // Setting a delegate posts a status callback. It is delivered here and then cleared, as
    // otherwise each expected list would have to begin with a status line.
    pump();
    delegate->events.clear();
    return manager;
  }
};

TEST_F(LocationManagerTest, CallbacksArePostedNeverMadeInsideACall) {
  auto manager = std::make_shared<SimLocationManager>();
  auto delegate = std::make_shared<RecordingDelegate>();
  // The status changes before the delegate is attached, so the delegate hears it as its initial
  // status, once, and not a second time as a change.
  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);
  manager->setDelegate(delegate);
  manager->startMonitoringForRegion(circle("a", 0, 0, 100));
  EXPECT_TRUE(delegate->events.empty());
  pump();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"status 3", "started a"}))
      << "a new delegate hears the status once, before what followed";
  // Pumping again shows that the queue was drained and that nothing is delivered twice.
  pump();
  EXPECT_EQ(delegate->events.size(), 2u);
}

TEST_F(LocationManagerTest, StatusChangesReachEveryDelegateOnlyWhenTheyChange) {
  std::shared_ptr<RecordingDelegate> first, second;
  auto a = makeManager(first);
  auto b = makeManager(second);
  // The same status is set twice on purpose: the second call changes nothing and must not post a
  // second line.
  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  pump();
  EXPECT_EQ(first->events, std::vector<std::string>{"status 4"});
  EXPECT_EQ(second->events, std::vector<std::string>{"status 4"});
  EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse);
}

TEST_F(LocationManagerTest, ADelegateThatIsGoneHearsNothing) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  std::weak_ptr<RecordingDelegate> weak = delegate;
  // This leaves a "started" callback in the queue when the delegate is destroyed. The pump below
  // then has to drop it rather than call into a dead object.
  manager->startMonitoringForRegion(circle("a", 0, 0, 100));
  delegate.reset();
  EXPECT_TRUE(weak.expired()) << "the manager holds its delegate weakly";
  pump();
  EXPECT_EQ(manager->delegate(), nullptr);
}

TEST_F(LocationManagerTest, DefaultsAndSettings) {
  auto manager = LocationManager::make();
  ASSERT_NE(std::dynamic_pointer_cast<SimLocationManager>(manager), nullptr);
  auto sim = std::static_pointer_cast<SimLocationManager>(manager);
  EXPECT_EQ(manager->desiredAccuracy(), kLocationAccuracyBest);
  // The default accuracy equals a value a caller could choose, so the value alone cannot tell
  // whether it was set; this separate flag can.
  EXPECT_FALSE(sim->desiredAccuracyWasSet());
  EXPECT_FALSE(manager->allowsBackgroundLocationUpdates());
  EXPECT_EQ(manager->activityType(), ActivityType::Other);
  EXPECT_EQ(manager->maximumRegionMonitoringDistance(), 10000.0);
  EXPECT_TRUE(LocationManager::locationServicesEnabled());
  EXPECT_TRUE(LocationManager::isRangingAvailable());
  EXPECT_TRUE(LocationManager::isMonitoringAvailableForClass(RegionClass::BeaconRegion));

  manager->setDesiredAccuracy(kLocationAccuracyHundredMeters);
  manager->setAllowsBackgroundLocationUpdates(true);
  manager->setActivityType(ActivityType::Fitness);
  EXPECT_TRUE(sim->desiredAccuracyWasSet());
  EXPECT_EQ(manager->desiredAccuracy(), 100.0);
  EXPECT_TRUE(manager->allowsBackgroundLocationUpdates());
  EXPECT_EQ(manager->activityType(), ActivityType::Fitness);

  SimLocationManager::setLocationServicesEnabled(false);
  SimLocationManager::setRangingAvailable(false);
  // Availability is kept per region class: switching beacons off leaves circular regions
  // available, as checked below.
  SimLocationManager::setMonitoringAvailable(RegionClass::BeaconRegion, false);
  // The distance is set through a static function but read through a manager that already exists,
  // so it is looked up at the time of the call and not fixed at construction.
  SimLocationManager::setMaximumRegionMonitoringDistance(500.0);
  EXPECT_FALSE(LocationManager::locationServicesEnabled());
  EXPECT_FALSE(LocationManager::isRangingAvailable());
  EXPECT_FALSE(LocationManager::isMonitoringAvailableForClass(RegionClass::BeaconRegion));
  EXPECT_TRUE(LocationManager::isMonitoringAvailableForClass(RegionClass::CircularRegion));
  EXPECT_EQ(manager->maximumRegionMonitoringDistance(), 500.0);
}

TEST_F(LocationManagerTest, TheHostsMakerReplacesTheDefault) {
  auto mine = std::make_shared<SimLocationManager>();
  LocationManager::setMaker([mine] { return mine; });
  EXPECT_EQ(LocationManager::make(), mine);
  // An empty function brings the default maker back, and make() then yields a fresh manager again.
  LocationManager::setMaker({});
  EXPECT_NE(LocationManager::make(), mine);
}

TEST_F(LocationManagerTest, MonitoredRegionsBelongToTheApplication) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto a = makeManager(delegate);
  auto b = std::make_shared<SimLocationManager>();
  a->startMonitoringForRegion(circle("g1", 1, 1, 100));
  a->startMonitoringForRegion(beaconRegion("b1"));
  a->startMonitoringForRegion(circle("g1", 2, 2, 300));  // same identifier: replaces
  ASSERT_EQ(b->monitoredRegions().size(), 2u) << "every manager sees the same set";
  EXPECT_EQ(SimLocationManager::monitoredRegionIdentifiers(),
            (std::vector<std::string>{"b1", "g1"}));
  // The set is ordered by identifier and not by the time of starting: "b1" comes before "g1", so
  // index 1 is the circle.
  auto replaced = asCircularRegion(b->monitoredRegions()[1]);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->radius(), 300.0);

  // Manager b never started this region and passes another centre and radius. Only the identifier
  // counts when stopping, and an unknown one is ignored.
  b->stopMonitoringForRegion(circle("g1", 0, 0, 1));  // by identifier
  b->stopMonitoringForRegion(circle("unknown", 0, 0, 1));
  EXPECT_EQ(SimLocationManager::monitoredRegionIdentifiers(), std::vector<std::string>{"b1"});
  pump();
  // The replacement is confirmed like a first start, so "started g1" appears twice although the
  // region is in the set once.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"started g1", "started b1", "started g1"}))
      << "only the manager that started monitoring hears that it started";
}

// One cause of failure and the code it must produce. The arrange step is a function because the
// parameter list is built before the tests run: the change to shared state must happen inside the
// test body, not while the list is made.
struct FailureCase {
  const char* name;
  std::function<void()> arrange;
  RegionPtr region;
  long code;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from ::testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in that base class a second time.
class MonitoringFailureTest : public LocationManagerTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MonitoringFailureTest, FailsWithoutMonitoring) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  const auto& c = GetParam();
  c.arrange();
  manager->startMonitoringForRegion(c.region);
  pump();
  ASSERT_FALSE(delegate->events.empty());
  // Only the last event is compared, because some arrangements cause events of their own: denying
  // authorization also posts a status change ahead of the failure.
  EXPECT_EQ(delegate->events.back(),
            "failed " + c.region->identifier() + " " + std::to_string(c.code));
  ASSERT_NE(delegate->lastError, nullptr);
  EXPECT_EQ(delegate->lastError->domain, kLocationErrorDomain);
  // Other regions may well be present, as in the case over the limit, so the test looks for the
  // refused identifier rather than for an empty set.
  for (const auto& id : SimLocationManager::monitoredRegionIdentifiers()) {
    EXPECT_NE(id, c.region->identifier());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, MonitoringFailureTest,
    ::testing::Values(
        FailureCase{
            "BeaconsUnavailable",
            [] { SimLocationManager::setMonitoringAvailable(RegionClass::BeaconRegion, false); },
            beaconRegion("b"), kLocationErrorRegionMonitoringFailure},
        FailureCase{"Denied",
                    [] { SimLocationManager::setAuthorizationStatus(AuthorizationStatus::Denied); },
                    circle("g", 0, 0, 100), kLocationErrorRegionMonitoringDenied},
        FailureCase{"HostFailure", [] { SimLocationManager::setMonitoringFails("g", true); },
                    circle("g", 0, 0, 100), kLocationErrorRegionMonitoringFailure},
        FailureCase{"OverTheLimit",
                    [] {
                      // Another manager fills the limit with one circle and one beacon region. The
                      // failure of the third region shows that the limit covers the application's
                      // whole set and that both kinds count towards it.
                      SimLocationManager::setRegionLimit(2);
                      auto other = std::make_shared<SimLocationManager>();
                      other->startMonitoringForRegion(circle("x", 0, 0, 1));
                      other->startMonitoringForRegion(beaconRegion("y"));
                    },
                    circle("g", 0, 0, 100), kLocationErrorRegionMonitoringFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocationManagerTest, ReplacingAMonitoredRegionAtTheLimitSucceeds) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  // With a limit of one, the second start fits only because it replaces the region of the same
  // identifier: the size of the set after the change is what counts, not the number of calls.
  SimLocationManager::setRegionLimit(1);
  manager->startMonitoringForRegion(circle("g", 0, 0, 100));
  manager->startMonitoringForRegion(circle("g", 0, 0, 200));
  pump();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"started g", "started g"}));
}

TEST_F(LocationManagerTest, MovingReportsFixesAndCrossings) {
  std::shared_ptr<RecordingDelegate> tracking, idle;
  auto a = makeManager(tracking);
  auto b = makeManager(idle);
  // Only the first manager asks for location changes, which lets the later checks tell fixes from
  // region events.
  a->startMonitoringSignificantLocationChanges();
  SimLocationManager::moveTo({10.0, 10.0});  // far away: both regions outside
  a->startMonitoringForRegion(circle("near", 0.0, 0.0, 500));
  a->startMonitoringForRegion(circle("quiet", 0.0, 0.0, 500));
  pump();
  tracking->events.clear();
  idle->events.clear();

  // A region with entry notifications off stays quiet on entry.
  auto quiet = std::make_shared<CircularRegion>(LocationCoordinate2D{0.0, 0.0}, 500, "quiet");
  quiet->setNotifyOnEntry(false);
  // The start replaces the earlier "quiet" region by its identifier, now with entry notifications
  // off. The pump and clear that follow remove its "started" line.
  a->startMonitoringForRegion(quiet);
  pump();
  tracking->events.clear();

  // Time moves on before the fix is made, so the timestamp compared below cannot be one left over
  // from the setup.
  clock()->advance(5);
  SimLocationManager::moveTo({0.001, 0.0}, 30.0);  // ~111 m from the centre
  pump();
  // The fix comes before the crossing it causes. The region "quiet" was entered as well but stays
  // out of the list.
  EXPECT_EQ(tracking->events, (std::vector<std::string>{"fixes 1", "enter near"}));
  EXPECT_EQ(idle->events, std::vector<std::string>{"enter near"})
      << "region events reach every manager; fixes only those monitoring changes";
  ASSERT_EQ(tracking->lastFixes.size(), 1u);
  EXPECT_EQ(tracking->lastFixes[0].horizontalAccuracy, 30.0);
  EXPECT_EQ(tracking->lastFixes[0].timestamp, clock()->now());
  EXPECT_EQ(SimLocationManager::regionState("near"), RegionState::Inside);

  // Repeating the position produces no region event, since only a change between inside and
  // outside counts. One degree of latitude, about 111 km, then leaves both circles.
  SimLocationManager::moveTo({0.001, 0.0});  // still inside: no second entry
  SimLocationManager::moveTo({1.0, 0.0});
  pump();
  // The list of the idle delegate was not cleared, so it still begins with the first entry. "exit
  // quiet" shows that the silent entry was tracked all the same: only the notice was withheld, not
  // the change of state.
  EXPECT_EQ(idle->events, (std::vector<std::string>{"enter near", "exit near", "exit quiet"}));

  a->stopMonitoringSignificantLocationChanges();
  tracking->events.clear();
  SimLocationManager::deliverLocations({Location{}, Location{}});
  pump();
  EXPECT_TRUE(tracking->events.empty());
  // The counter records starts and is not lowered by stopping.
  EXPECT_EQ(a->significantChangeStartCount(), 1u);
}

TEST_F(LocationManagerTest, HostDeliversFixListsInvalidOnesToo) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  manager->startMonitoringSignificantLocationChanges();
  Location invalid;
  // A negative accuracy marks a fix as invalid. It is passed on in its original place in the list,
  // so sorting out such fixes is left to the delegate.
  invalid.horizontalAccuracy = -1;
  SimLocationManager::deliverLocations({invalid, Location{}});
  pump();
  ASSERT_EQ(delegate->lastFixes.size(), 2u);
  EXPECT_LT(delegate->lastFixes[0].horizontalAccuracy, 0);
}

TEST_F(LocationManagerTest, HostEntersExitsAndDeterminesMonitoredRegionsOnly) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  manager->startMonitoringForRegion(beaconRegion("b"));
  pump();
  delegate->events.clear();
  // The return value tells whether the identifier is monitored. For "nope" each call returns false
  // and posts nothing, which is why the list below holds lines for "b" alone.
  EXPECT_TRUE(SimLocationManager::determineState("b", RegionState::Inside));
  EXPECT_TRUE(SimLocationManager::enterRegion("b"));
  EXPECT_TRUE(SimLocationManager::exitRegion("b"));
  EXPECT_TRUE(SimLocationManager::failMonitoring("b"));
  EXPECT_FALSE(SimLocationManager::enterRegion("nope"));
  EXPECT_FALSE(SimLocationManager::exitRegion("nope"));
  EXPECT_FALSE(SimLocationManager::determineState("nope", RegionState::Outside));
  EXPECT_FALSE(SimLocationManager::failMonitoring("nope"));
  pump();
  EXPECT_EQ(delegate->events,
            (std::vector<std::string>{"state 1 b", "enter b", "exit b", "failed b 5"}));
  // The exit was the last crossing, and the failure reported after it does not alter the
  // remembered state.
  EXPECT_EQ(SimLocationManager::regionState("b"), RegionState::Outside);
}

TEST_F(LocationManagerTest, RangingReachesTheManagersThatRange) {
  std::shared_ptr<RecordingDelegate> ranging, other;
  auto a = makeManager(ranging);
  auto b = makeManager(other);
  auto region = beaconRegion("b");
  // Ranging belongs to the manager that asked for it, unlike the monitored set: the second
  // manager's delegate hears nothing of it.
  a->startRangingBeaconsInRegion(region);
  ASSERT_EQ(a->rangedRegions().size(), 1u);
  Beacon beacon;
  beacon.proximityUUID = kUUID;
  beacon.major = 1;
  beacon.minor = 2;
  beacon.proximity = Proximity::Near;
  beacon.accuracy = 1.5;
  EXPECT_TRUE(SimLocationManager::rangeBeacons("b", {beacon}));
  // An empty list is still delivered, as "ranged 0 b", so a delegate learns that no beacon is in
  // view. The result tells whether any manager ranges the region, not whether beacons were found.
  EXPECT_TRUE(SimLocationManager::rangeBeacons("b", {}));
  EXPECT_FALSE(SimLocationManager::rangeBeacons("elsewhere", {beacon}));
  pump();
  EXPECT_EQ(ranging->events, (std::vector<std::string>{"ranged 1 b", "ranged 0 b"}));
  EXPECT_TRUE(other->events.empty());

  a->stopRangingBeaconsInRegion(region);
  EXPECT_FALSE(SimLocationManager::rangeBeacons("b", {beacon}));

  SimLocationManager::setRangingAvailable(false);
  a->startRangingBeaconsInRegion(region);
  EXPECT_TRUE(a->rangedRegions().empty()) << "a device that cannot range does not";
}

TEST_F(LocationManagerTest, AuthorisationRequestsAreRecordedAndAnsweredOnce) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  manager->requestWhenInUseAuthorization();
  pump();
  EXPECT_TRUE(delegate->events.empty()) << "unanswered without a scripted answer";

  // The scripted answer applies to requests made from now on; the earlier unanswered one is not
  // answered after the fact.
  SimLocationManager::setAuthorizationRequestAnswer(AuthorizationStatus::AuthorizedAlways);
  manager->requestAlwaysAuthorization();
  manager->requestAlwaysAuthorization();  // asked already: the platform does not ask again
  pump();
  EXPECT_EQ(delegate->events, std::vector<std::string>{"status 3"});
  using Request = SimLocationManager::AuthorizationRequest;
  // All three requests are on record, including the unanswered one and the repeated one that had
  // no effect.
  EXPECT_EQ(manager->authorizationRequests(),
            (std::vector<Request>{Request::WhenInUse, Request::Always, Request::Always}));
  EXPECT_EQ(manager->offMainThreadCallCount(), 0u);

  // The thread is joined at once, so the call has finished before the counter is read. The calls
  // made so far came from the test's own thread and were not counted.
  std::thread([&] { manager->requestWhenInUseAuthorization(); }).join();
  EXPECT_EQ(manager->offMainThreadCallCount(), 1u);
}

TEST_F(LocationManagerTest, ARelaunchedProcessSeesTheMonitoredSet) {
  const std::string stateFile = scratchPath() + "/regions.plist";
  // The file is named before any region is started, so that the changes below are written to it.
  SimLocationManager::setStateFile(stateFile);
  {
    // This manager lives only in the inner block. It is gone before the relaunch, as it would be
    // when a process ends, so what the next one sees must come from the file.
    auto manager = std::make_shared<SimLocationManager>();
    auto region = BeaconRegion::make(kUUID, 7, std::nullopt, "b");
    region->setNotifyEntryStateOnDisplay(true);
    manager->startMonitoringForRegion(region);
    auto quiet = std::make_shared<CircularRegion>(LocationCoordinate2D{51.5, -0.12}, 250.5, "g");
    quiet->setNotifyOnExit(false);
    manager->startMonitoringForRegion(quiet);
  }
  SimLocationManager::relaunch();
  auto manager = std::make_shared<SimLocationManager>();
  const auto regions = manager->monitoredRegions();
  ASSERT_EQ(regions.size(), 2u);
  auto beacon = asBeaconRegion(regions[0]);
  ASSERT_NE(beacon, nullptr);
  EXPECT_EQ(beacon->major(), 7);
  // A missing minor must come back as missing. Stored as 0, it would turn a region for any minor
  // into one for a single value.
  EXPECT_EQ(beacon->minor(), std::nullopt);
  EXPECT_TRUE(beacon->notifyEntryStateOnDisplay());
  auto geofence = asCircularRegion(regions[1]);
  ASSERT_NE(geofence, nullptr);
  EXPECT_EQ(geofence->center(), (LocationCoordinate2D{51.5, -0.12}));
  // The fraction and the notification flag are chosen to differ from what a careless round trip
  // would give, such as 250 and true.
  EXPECT_EQ(geofence->radius(), 250.5);
  EXPECT_FALSE(geofence->notifyOnExit());

  SimLocationManager::setStateFile(std::nullopt);
  // This manager was created before the relaunch and still reports an empty set, so managers read
  // the shared state and keep no copy.
  SimLocationManager::relaunch();
  EXPECT_TRUE(manager->monitoredRegions().empty()) << "without a file nothing survives";
}

TEST_F(LocationManagerTest, AStateFileOfAnotherShapeKeepsWhatItCan) {
  const std::string stateFile = scratchPath() + "/regions.plist";
  // Of the four entries only "ok" is complete. The plain string, the beacon with a malformed UUID
  // and the circle without coordinates are skipped one by one without giving up the rest. The
  // temporary stream is closed at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(stateFile) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<string>not a region</string>
<dict><key>kind</key><string>circular</string><key>identifier</key><string>ok</string>
<key>latitude</key><real>1</real><key>longitude</key><real>2</real><key>radius</key><real>3</real></dict>
<dict><key>kind</key><string>beacon</string><key>identifier</key><string>bad</string>
<key>uuid</key><string>not-a-uuid</string></dict>
<dict><key>kind</key><string>circular</string><key>identifier</key><string>short</string></dict>
</array></plist>)";
  // Naming the file also loads it: the regions are checked straight away, without a relaunch.
  SimLocationManager::setStateFile(stateFile);
  EXPECT_EQ(SimLocationManager::monitoredRegionIdentifiers(), std::vector<std::string>{"ok"});

  std::ofstream(stateFile, std::ios::trunc) << "garbage";
  // Text that is no property list at all counts as an empty set, so a damaged file does not keep
  // the application from starting.
  SimLocationManager::relaunch();
  EXPECT_TRUE(SimLocationManager::monitoredRegionIdentifiers().empty());
}

TEST_F(LocationManagerTest, ALaunchIntoARegionEntryReachesTheFirstDelegate) {
  auto early = std::make_shared<SimLocationManager>();
  early->startMonitoringForRegion(circle("g", 0, 0, 100));
  // No delegate exists yet, so the entry has to be held back until one is set. The identifier on
  // the next line is not monitored and leaves nothing to deliver.
  SimLocationManager::launchIntoRegionEntry("g");
  SimLocationManager::launchIntoRegionEntry("not monitored");
  auto manager = std::make_shared<SimLocationManager>();
  auto delegate = std::make_shared<RecordingDelegate>();
  // What decides is which delegate is set first, not which manager was made first: the older
  // manager gets its delegate later and hears only the status. The entry is handed out once, after
  // the status line.
  manager->setDelegate(delegate);
  auto later = std::make_shared<RecordingDelegate>();
  early->setDelegate(later);
  pump();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"status 0", "enter g"}));
  EXPECT_EQ(later->events, std::vector<std::string>{"status 0"});
}

TEST_F(LocationManagerTest, CallsFromOtherThreadsAreSafe) {
  std::shared_ptr<RecordingDelegate> delegate;
  auto manager = makeManager(delegate);
  manager->startMonitoringSignificantLocationChanges();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Both captures are copies: the loop variable t changes while earlier threads run, and the
    // shared pointer keeps the manager alive for each of them.
    threads.emplace_back([t, manager] {
      for (int i = 0; i < 50; ++i) {
        // The thread number is part of the identifier, so each thread uses five identifiers of its
        // own ("r0_0" to "r0_4" for the first) and cannot stop a region of another.
        const std::string id = "r" + std::to_string(t) + "_" + std::to_string(i % 5);
        manager->startMonitoringForRegion(circle(id, 0, 0, 100));
        // The longitude alternates between 0 and 1 degree, in and out of the circles of 100 m
        // around the origin, so crossings are worked out while other threads change the set.
        SimLocationManager::moveTo({0.0, i % 2 ? 0.0 : 1.0});
        manager->monitoredRegions();
        manager->stopMonitoringForRegion(circle(id, 0, 0, 100));
        // The region has just been stopped, so this exercises the lookup of a name that is no
        // longer there; its result does not matter.
        SimLocationManager::enterRegion(id);
      }
    });
  }
  // All threads are joined before the queue is pumped, so the delegate's list is written and read
  // on the test thread alone.
  for (auto& thread : threads) thread.join();
  pump();
  EXPECT_FALSE(delegate->events.empty());
  // Four threads with 50 rounds each make 200. An exact count shows that no increment was lost
  // between threads.
  EXPECT_EQ(manager->startMonitoringCount(), 200u);
  EXPECT_EQ(manager->stopMonitoringCount(), 200u);
}

TEST(LocationValuesTest, RegionsRenderAndValidate) {
  EXPECT_EQ(circle("42", 51.5, -0.12, 100)->description(),
            "CircularRegion (identifier:'42', center:<+51.500000,-0.120000>, radius:100.00m)");
  // Lower-case input is accepted and comes back in upper case, so two spellings of one UUID
  // compare equal. The missing minor is rendered as "*".
  auto beacon = BeaconRegion::make("e2c56db5-dffb-48d2-b060-d0f5a71096e0", 1, std::nullopt, "b");
  ASSERT_NE(beacon, nullptr);
  EXPECT_EQ(beacon->proximityUUID(), kUUID);
  EXPECT_EQ(beacon->description(),
            std::string("BeaconRegion (identifier:'b', uuid:") + kUUID + ", major:1, minor:*)");
  EXPECT_EQ(BeaconRegion::make("nope", std::nullopt, std::nullopt, "x"), nullptr);
  // One digit too many has to be refused, not cut off to the 36 characters of a valid UUID.
  EXPECT_EQ(BeaconRegion::make(std::string(kUUID) + "0", std::nullopt, std::nullopt, "x"), nullptr);
  EXPECT_EQ(BeaconRegion::make(kUUID, std::nullopt, 3, "x"), nullptr) << "a minor needs a major";
  EXPECT_EQ(asCircularRegion(beacon), nullptr);
  EXPECT_EQ(asBeaconRegion(circle("c", 0, 0, 1)), nullptr);
  // The conversion functions take a null region and return null, so their result can be tested
  // once instead of checking the argument as well.
  EXPECT_EQ(asBeaconRegion(nullptr), nullptr);

  // The radius is set 7 cm beyond one degree of longitude at the equator, which is 111194.93 m on
  // a sphere of radius 6371000 m. At 1.0001 degrees the distance is about 111206 m, some 11 m
  // outside, so a different Earth radius or a flat approximation of lesser accuracy would show
  // here.
  const auto around = std::make_shared<CircularRegion>(LocationCoordinate2D{0, 0}, 111195, "c");
  EXPECT_TRUE(around->containsCoordinate({0, 1}));  // 111194.93 m away
  EXPECT_FALSE(around->containsCoordinate({0, 1.0001}));
}

TEST_F(LocationManagerTest, BackgroundTimeIsBoundedOnlyInTheBackground) {
  // In the foreground the time left is a huge number rather than a real limit, so a caller should
  // compare it and not convert it to an integer or add it to a date.
  EXPECT_GT(app()->backgroundTimeRemaining(), 1e300);
  app()->enterBackground();
  EXPECT_EQ(app()->backgroundTimeRemaining(), 180.0);
  // The simulated default of 180 seconds can be overridden, so a test can set up an application
  // that is about to run out of time without waiting.
  app()->setBackgroundTimeRemaining(12.5);
  EXPECT_EQ(app()->backgroundTimeRemaining(), 12.5);
}

}  // namespace
}  // namespace wrenfeather::platform
