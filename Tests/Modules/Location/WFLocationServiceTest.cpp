/*
 * Checks how the location service turns configuration, device abilities, authorisation and
 * Info.plist entries into running engines, and where it sends the location manager's callbacks.
 * Tests set up the simulated device first, build the service, pump the main queue and then read
 * the log, the settings, the manager's state or the recorded requests. Parameterised tables cover
 * the gates, the tracking switch and the beacon refresh; single tests cover construction,
 * authorisation, routing and the Info.plist helpers. The simulated device is set through static
 * calls while the service works through the fixture's manager, so the order of setup, construction
 * and pumping decides what a test sees.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Categories/NSBundle+WFUtils.h"
#include "LocationFixture.h"
#include "Modules/Location/Beacons/WFBeaconService.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "Modules/Location/WFLocationHelper.h"

using nlohmann::json;
using wrenfeather::platform::AuthorizationStatus;
using wrenfeather::platform::BackgroundFetchResult;
using wrenfeather::platform::RegionClass;
using wrenfeather::platform::SimLocationManager;

namespace {

// The long runs of spaces, 28 here and 20 or 28 in the texts below, belong to the expected
// messages. Tidying them up would change what the log is compared with.
const std::string kGeoModeOne =
    "Found geo config set to Mode 1, but this mode is no longer supported as of" +
    std::string(28, ' ') +
    "Wrenfeather SDK 2.0.0! To fix this issue, contact Wrenfeather Support to set" +
    std::string(28, ' ') + "your geo config to Mode 2. SDK geo features are disabled for now.";
const std::string kNoLocationMode =
    "Beacon ranging is disabled because the UIBackgroundModes \"location\" entry is missing" +
    std::string(20, ' ') + "from your Info.plist.";
const std::string kNoAlwaysUsage =
    "Location monitoring features are disabled because the" + std::string(28, ' ') +
    "NSLocationAlwaysUsageDescription key is missing from your Info.plist.";
const std::string kSwitchedOn = "App has Location Updates switched ON";
const std::string kSwitchedOff = "App has Location Updates switched OFF";
const std::string kNoBeaconMonitoring =
    "CLBeaconRegion monitoring is not available for this device.";
const std::string kNoRanging = "Beacon ranging is not supported on this device.";

json configuration(bool geo, const std::optional<json>& geoMode, bool beacon) {
  json geoSection = {{"significant_distance_m", 500}};
  // Without a mode the key is left out altogether, which is a different case from any value. A
  // given mode keeps its JSON type, so the number 1 and the text "1" reach the service as
  // different values.
  if (geoMode) geoSection["geo_mode"] = *geoMode;
  return {{"services", {{"geo_regions", geo}, {"beacon", beacon}}},
          {"configs", {{"geo_regions", geoSection}, {"beacon", json::object()}}}};
}

class LocationServiceTest : public LocationFixture {
 protected:
  std::vector<std::string> lines(WFLogLevel level) const { return log_->messages(level); }
  bool logged(WFLogLevel level, const std::string& text) const { return log_->has(level, text); }
};

// --- The gates. ---

struct GateCase {
  // Rows fill these fields by position, and the eight after status are all bool. Two swapped
  // values still compile, so a new field or row has to keep this order exactly.
  const char* name;
  bool geo;
  // nullopt leaves geo_mode out of the configuration.
  std::optional<json> geoMode;
  bool beacon;
  bool servicesEnabled;
  AuthorizationStatus status;
  bool alwaysUsage;
  bool locationMode;
  bool regionMonitoring;
  bool beaconMonitoring;
  bool ranging;
  // From here on the fields are expectations; those above are inputs.
  bool geoGate;
  bool beaconGate;
  // Whether the check is expected to wipe the old location that the test stores beforehand.
  bool clearsOldLocation;
  std::vector<std::pair<WFLogLevel, std::string>> lines;  // INFO and ERROR lines of the gates
};

// GoogleTest finds this overload through the namespace of GateCase and prints the row's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class GatesTest : public LocationServiceTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GatesTest, OpenAsTheConfigurationDeviceAndInfoPlistAllow) {
  const auto& c = GetParam();
  // The configuration and the device state are in place before the service is built, so
  // construction and the gate check see the same conditions.
  loadConfig(configuration(c.geo, c.geoMode, c.beacon));
  declareLocation(c.alwaysUsage, c.locationMode);
  SimLocationManager::setLocationServicesEnabled(c.servicesEnabled);
  SimLocationManager::setAuthorizationStatus(c.status);
  SimLocationManager::setMonitoringAvailable(RegionClass::Region, c.regionMonitoring);
  SimLocationManager::setMonitoringAvailable(RegionClass::BeaconRegion, c.beaconMonitoring);
  SimLocationManager::setRangingAvailable(c.ranging);
  // Stored so that clearing can be seen: afterwards the setting either still equals this value or
  // is empty.
  const json old = {{"Latitude", 1.0}, {"Longitude", 2.0}};
  settings_->setOldLocation(old);
  auto service = makeLocationService();
  pump();
  // Drops what construction and the first authorisation callback logged, so that the lines
  // compared below come from the gate check alone.
  log_->clear();

  std::optional<std::pair<bool, bool>> gates;
  // The callback captures a local by reference and is expected to run within the call. The
  // optional shows whether it ran at all, which a pair of false values could not.
  service->checkLocationRegionsAvailableForMonitoring(
      [&](bool geo, bool beacon) { gates = std::make_pair(geo, beacon); });
  ASSERT_TRUE(gates) << "the callback runs before the call returns";
  EXPECT_EQ(gates->first, c.geoGate);
  EXPECT_EQ(gates->second, c.beaconGate);
  EXPECT_EQ(settings_->oldLocation(),
            c.clearsOldLocation ? std::nullopt : std::optional<json>(old));
  // Debug and warning lines are left aside. The remaining ones are compared as a whole list, so an
  // unexpected extra line or a different order fails as well.
  std::vector<std::pair<WFLogLevel, std::string>> seen;
  for (const auto& line : log_->lines()) {
    if (line.level == WFLogLevelInfo || line.level == WFLogLevelError) {
      seen.emplace_back(line.level, line.message);
    }
  }
  EXPECT_EQ(seen, c.lines);

  // The configuration update, with tracking on, over the same gates.
  service->configureLocationUpdates(true);
  pump();
  // Switching on has already queued an update of its own, which the pump has run. Its lines are
  // cleared so that the ones checked below belong to the direct call.
  log_->clear();
  std::optional<BackgroundFetchResult> result;
  service->configUpdateWithBeacons(true, true, [&](BackgroundFetchResult r) { result = r; });
  EXPECT_EQ(result, BackgroundFetchResult::NoData) << "no beacon engine: never new data";
  // One open gate is enough to reach the Info.plist check. In the NoAlwaysUsageKey row the
  // geofence gate is open but the key is absent, so the error line is expected and the "switched
  // ON" line is not. In the NoLocationMode row both gates are shut, and neither line is expected.
  const bool open = c.geoGate || c.beaconGate;
  EXPECT_EQ(logged(WFLogLevelError, kNoAlwaysUsage), open && !c.alwaysUsage);
  EXPECT_EQ(logged(WFLogLevelDebug, kSwitchedOn), open && c.alwaysUsage);
  // Significant changes follow the geofence gate alone: the Beacons row logs "switched ON" and
  // still expects them to stay off.
  EXPECT_EQ(locationManager_->isMonitoringSignificantLocationChanges(), c.geoGate && c.alwaysUsage);
}

using L = std::vector<std::pair<WFLogLevel, std::string>>;
const auto kNotDetermined = AuthorizationStatus::NotDetermined;

// Most rows differ from Geofences or Beacons in one condition, so a failure points at that
// condition. ServicesOff and GeoMode1SkipsTheCapabilityCheck both turn location services off, but
// only the first expects the old location to be cleared; with mode 1 the check that clears it is
// not reached. NoRegionMonitoring shuts the geofence gate too, yet keeps the old location. Row
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, GatesTest,
    ::testing::Values(
        GateCase{"Geofences",
                 true,
                 std::nullopt,
                 false,
                 true,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 {}},
        GateCase{"GeoMode2",
                 true,
                 json(2),
                 false,
                 true,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 {}},
        GateCase{"GeoMode1SkipsTheCapabilityCheck",
                 true,
                 json(1),
                 false,
                 false,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 false,
                 {}},
        GateCase{"GeoMode1AsText",
                 true,
                 json("1"),
                 false,
                 true,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 false,
                 {}},
        GateCase{"ServicesOff",
                 true,
                 std::nullopt,
                 false,
                 false,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 true,
                 {}},
        GateCase{"Restricted",
                 true,
                 std::nullopt,
                 false,
                 true,
                 AuthorizationStatus::Restricted,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 true,
                 {}},
        GateCase{"Denied",
                 true,
                 std::nullopt,
                 false,
                 true,
                 AuthorizationStatus::Denied,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 true,
                 {}},
        GateCase{"Always",
                 true,
                 std::nullopt,
                 false,
                 true,
                 AuthorizationStatus::AuthorizedAlways,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 {}},
        GateCase{"WhenInUse",
                 true,
                 std::nullopt,
                 false,
                 true,
                 AuthorizationStatus::AuthorizedWhenInUse,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 {}},
        GateCase{"NoRegionMonitoring",
                 true,
                 std::nullopt,
                 false,
                 true,
                 kNotDetermined,
                 true,
                 true,
                 false,
                 true,
                 true,
                 false,
                 false,
                 false,
                 {}},
        GateCase{"GeofencesDisabledSkipTheCheck",
                 false,
                 std::nullopt,
                 false,
                 false,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 false,
                 {}},
        GateCase{"NoAlwaysUsageKey",
                 true,
                 std::nullopt,
                 false,
                 true,
                 kNotDetermined,
                 false,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 false,
                 {}},
        GateCase{"Beacons",
                 false,
                 std::nullopt,
                 true,
                 true,
                 kNotDetermined,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 true,
                 false,
                 {}},
        GateCase{"NoBeaconMonitoring", false, std::nullopt, true, true, kNotDetermined, true, true,
                 true, false, true, false, false, false, L{{WFLogLevelInfo, kNoBeaconMonitoring}}},
        GateCase{"NoRanging", false, std::nullopt, true, true, kNotDetermined, true, true, true,
                 true, false, false, false, false, L{{WFLogLevelInfo, kNoRanging}}},
        GateCase{"NoLocationMode", false, std::nullopt, true, true, kNotDetermined, true, false,
                 true, true, true, false, false, false, L{{WFLogLevelError, kNoLocationMode}}},
        GateCase{"Both",
                 true,
                 json(2),
                 true,
                 true,
                 AuthorizationStatus::AuthorizedAlways,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 false,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The tracking switch from the configuration. ---

struct SwitchCase {
  const char* name;
  std::optional<json> config;  // nullopt: no configuration loaded
  // Expected directly after startWithConfig(), before the main queue runs.
  bool tracking;
  // Whether the error about geo mode 1 is expected. It can appear with tracking on, when beacons
  // keep the switch on.
  bool geoModeOneLine;
  bool significantChanges;  // after the main-queue step
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class SwitchTest : public LocationServiceTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, FollowsTheEnabledEngines) {
  const auto& c = GetParam();
  declareLocation(true, true);
  // The NoConfiguration row skips the load, so the service starts with a configuration service
  // that has fetched nothing.
  if (c.config) loadConfig(*c.config);
  auto service = makeLocationService();
  pump();
  log_->clear();
  // Without this the check for the off case would pass trivially, as nothing would have been
  // running that could be stopped.
  locationManager_->startMonitoringSignificantLocationChanges();  // on from an earlier switch

  service->startWithConfig();
  EXPECT_EQ(service->isLocationTrackingEnabled(), c.tracking);
  EXPECT_EQ(logged(WFLogLevelError, kGeoModeOne), c.geoModeOneLine);
  EXPECT_EQ(logged(WFLogLevelDebug, kSwitchedOff), !c.tracking);
  if (!c.tracking) {
    EXPECT_FALSE(locationManager_->isMonitoringSignificantLocationChanges());
    // What follows concerns the queued update, which is checked only for rows that switch tracking
    // on.
    return;
  }
  // Clears the state set by hand above, so that significant changes seen after the pump can only
  // come from the queued update.
  locationManager_->stopMonitoringSignificantLocationChanges();
  pump();  // the configuration update on the main queue
  EXPECT_EQ(locationManager_->isMonitoringSignificantLocationChanges(), c.significantChanges);
}

// Mode 1 counts as no geofence engine. Alone it leaves tracking off; together with beacons
// tracking goes on, the error is still logged and significant changes stay off, since only
// geofences use them.
INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchTest,
    ::testing::Values(
        SwitchCase{"NoConfiguration", std::nullopt, false, false, false},
        SwitchCase{"NeitherEngine", configuration(false, std::nullopt, false), false, false, false},
        SwitchCase{"GeoModeOneAlone", configuration(true, json(1), false), false, true, false},
        SwitchCase{"GeoModeOneWithBeacons", configuration(true, json(1), true), true, true, false},
        SwitchCase{"GeoModeAbsent", configuration(true, std::nullopt, false), true, false, true},
        SwitchCase{"BeaconsAlone", configuration(false, std::nullopt, true), true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocationServiceTest, SwitchingOffStopsSignificantChangesOnly) {
  declareLocation(true, true);
  loadConfig(configuration(true, std::nullopt, false));
  auto service = makeLocationService();
  service->startWithConfig();
  pump();
  // These two must hold first, or the checks after switching off would say nothing about what was
  // stopped and what was left.
  ASSERT_TRUE(locationManager_->isMonitoringSignificantLocationChanges());
  ASSERT_TRUE(locationManager_->allowsBackgroundLocationUpdates());
  // A region registered directly with the manager, to show that switching off leaves region
  // monitoring as it was.
  locationManager_->startMonitoringForRegion(
      std::make_shared<wrenfeather::platform::CircularRegion>(
          wrenfeather::platform::LocationCoordinate2D{0, 0}, 50, "g"));

  // The second load replaces the first configuration, so the same service now finds both engines
  // disabled when it starts again.
  loadConfig(configuration(false, std::nullopt, false));
  service->startWithConfig();
  pump();
  EXPECT_FALSE(service->isLocationTrackingEnabled());
  EXPECT_FALSE(locationManager_->isMonitoringSignificantLocationChanges());
  EXPECT_EQ(SimLocationManager::monitoredRegionIdentifiers(), std::vector<std::string>{"g"});
  EXPECT_TRUE(locationManager_->allowsBackgroundLocationUpdates()) << "never set back";

  std::optional<BackgroundFetchResult> result;
  // With tracking off a configuration update still calls back, and reports no new data.
  service->configUpdateWithBeacons(true, true, [&](BackgroundFetchResult r) { result = r; });
  EXPECT_EQ(result, BackgroundFetchResult::NoData);
}

TEST_F(LocationServiceTest, SwitchingOnHandsTheThresholdsToTheGeofenceEngine) {
  declareLocation(true, false);
  loadConfig(configuration(true, std::nullopt, false));
  auto service = makeLocationService();
  service->configureLocationUpdates(true);
  // The 500 is significant_distance_m from configuration(). It is checked before the pump because
  // the threshold is handed over within the call, whereas starting significant changes waits for
  // the queue.
  EXPECT_EQ(settings_->significantDistance(), 500.0);
  EXPECT_FALSE(locationManager_->allowsBackgroundLocationUpdates())
      << "without the \"location\" mode background updates stay off";
  EXPECT_FALSE(locationManager_->isMonitoringSignificantLocationChanges())
      << "the rest waits for the main queue";
  pump();
  EXPECT_TRUE(locationManager_->isMonitoringSignificantLocationChanges());
}

TEST_F(LocationServiceTest, TheStepAfterSwitchingOnForcesARefreshOnlyOutsideTheBackground) {
  declareLocation(true, true);
  loadConfig(configuration(true, std::nullopt, false));
  for (const auto state : {wrenfeather::platform::ApplicationState::Background,
                           wrenfeather::platform::ApplicationState::Inactive}) {
    app()->setState(state);
    // Both leftovers of the previous round are reset, and a new service is built. Otherwise the
    // Inactive round could pass on what the Background round had started.
    settings_->setForceGeoConfigUpdate(false);
    locationManager_->stopMonitoringSignificantLocationChanges();
    auto service = makeLocationService();
    service->configureLocationUpdates(true);
    pump();
    // Background leaves the flag false and Inactive turns it true, so Inactive counts as outside
    // the background. Significant changes start in either state.
    EXPECT_EQ(settings_->forceGeoConfigUpdate(),
              state != wrenfeather::platform::ApplicationState::Background);
    EXPECT_TRUE(locationManager_->isMonitoringSignificantLocationChanges());
  }
}

struct RefreshCase {
  const char* name;
  bool background;
  // Whether the stored beacon section is old enough to be fetched again even in the background.
  bool staleSection;
  bool fetchesBeacons;
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

class RefreshAfterSwitchingOnTest : public LocationServiceTest,
                                    public ::testing::WithParamInterface<RefreshCase> {};

// The beacon section is fetched again after switching on unless the application is in the
// background with a section that is still fresh.
TEST_P(RefreshAfterSwitchingOnTest, FetchesTheBeaconSectionOutsideTheBackgroundOrWhenStale) {
  const auto& c = GetParam();
  declareLocation(true, true);
  loadConfig(configuration(false, std::nullopt, true));
  // The same configuration object goes to the beacon engine below, so the store read here is the
  // one a refresh writes to.
  auto beaconsConfig = std::make_shared<WFBeaconsConfig>(nullptr);
  auto store = beaconsConfig->beaconsSettings();
  store->setServerConfig(json::object());
  // 3,600,001 is meant to lie past the freshness limit and 10 within it. The short step must not
  // be zero: the clock would then still equal the stored time, and the comparison at the end would
  // report a fetch that never happened.
  advance(c.staleSection ? 3'600'001 : 10);
  const auto storedAt = store->lastServerConfigUpdateTime();
  ASSERT_TRUE(storedAt);
  app()->setState(c.background ? wrenfeather::platform::ApplicationState::Background
                               : wrenfeather::platform::ApplicationState::Active);

  // Built by hand because makeLocationService() passes no beacon engine, and without one there
  // would be nothing to refresh.
  auto service = std::make_shared<WFLocationService>(
      settings_, configService_,
      std::make_shared<WFBeaconService>(locationManager_, settings_, configService_, beaconsConfig,
                                        nullptr),
      locationManager_, geoService_);
  service->configureLocationUpdates(true);
  pump();
  // A fetch is recognised by its time stamp: a stored section carries the current clock time,
  // while an untouched one keeps the time read before switching on.
  EXPECT_EQ(store->lastServerConfigUpdateTime() == clock()->now(), c.fetchesBeacons);
  if (!c.fetchesBeacons) {
    EXPECT_EQ(store->lastServerConfigUpdateTime(), storedAt);
  }
}

// Only a fresh section in the background is left alone. In the foreground the age makes no
// difference, and in the background a stale section is enough.
INSTANTIATE_TEST_SUITE_P(Rows, RefreshAfterSwitchingOnTest,
                         ::testing::Values(RefreshCase{"ForegroundFresh", false, false, true},
                                           RefreshCase{"ForegroundStale", false, true, true},
                                           RefreshCase{"BackgroundFresh", true, false, false},
                                           RefreshCase{"BackgroundStale", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Construction and authorisation. ---

TEST_F(LocationServiceTest, BestAccuracyOnlyWithTheAlwaysUsageKey) {
  // No always-usage key is declared yet, so this first service is expected to leave the accuracy
  // alone while still becoming the manager's delegate.
  auto service = makeLocationService();
  EXPECT_FALSE(locationManager_->desiredAccuracyWasSet());
  EXPECT_EQ(locationManager_->delegate() != nullptr, true);
  // The first service is released before the second is built, as both would use the same manager
  // and its single delegate.
  service.reset();

  declareLocation(true, false);
  service = makeLocationService();
  EXPECT_TRUE(locationManager_->desiredAccuracyWasSet());
  EXPECT_EQ(locationManager_->desiredAccuracy(), wrenfeather::platform::kLocationAccuracyBest);
  EXPECT_FALSE(locationManager_->isMonitoringSignificantLocationChanges()) << "nothing started";
}

TEST_F(LocationServiceTest, AlwaysOrWhenInUseSwitchTrackingOnWhateverTheConfiguration) {
  auto service = makeLocationService();
  // No configuration is loaded in this test, so any switch seen below comes from the authorisation
  // status alone.
  pump();
  EXPECT_FALSE(service->isLocationTrackingEnabled()) << "not determined changes nothing";

  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  pump();
  EXPECT_TRUE(service->isLocationTrackingEnabled());
  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::Denied);
  pump();
  // The status works in one direction only: an authorised status switches tracking on, but a later
  // denial does not switch it off.
  EXPECT_TRUE(service->isLocationTrackingEnabled()) << "denied leaves it on";
}

TEST_F(LocationServiceTest, AnAuthorisedApplicationSwitchesOnRightAfterBuildingTheService) {
  SimLocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);
  auto service = makeLocationService();
  // Checked before and after the pump to pin down the timing: building the service alone must not
  // switch tracking on.
  EXPECT_FALSE(service->isLocationTrackingEnabled()) << "the status arrives on the main queue";
  pump();
  EXPECT_TRUE(service->isLocationTrackingEnabled());
  EXPECT_FALSE(locationManager_->isMonitoringSignificantLocationChanges())
      << "no configuration yet: both engines idle";
}

// --- Routing. ---

TEST_F(LocationServiceTest, EveryCallbackGoesWhereItBelongs) {
  // The service comes first so that it is already the delegate when "g" and "b" are registered;
  // the two "Started monitoring" lines depend on that.
  auto service = makeLocationService();
  answerRegions(json::array({record("g", 0, 0, 100, 7)}));
  // An identifier of its own lets the beacon region be told apart from the geofence in the lines
  // below.
  locationManager_->startMonitoringForRegion(wrenfeather::platform::BeaconRegion::make(
      "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 1, std::nullopt, "b"));
  pump();
  EXPECT_TRUE(logged(WFLogLevelInfo, "Started monitoring region: g"));
  EXPECT_TRUE(logged(WFLogLevelInfo, "Started monitoring region: b"));
  log_->clear();

  const std::vector<std::tuple<std::string, wrenfeather::platform::RegionState, std::string>>
      states = {{"g", wrenfeather::platform::RegionState::Inside, "## Inside of Region - g"},
                {"b", wrenfeather::platform::RegionState::Outside, "## Outside of Region - b"},
                {"b", wrenfeather::platform::RegionState::Unknown, "## Unknown state Region - b"}};
  for (const auto& [id, state, line] : states) {
    SimLocationManager::determineState(id, state);
    pump();
    EXPECT_TRUE(logged(WFLogLevelDebug, line)) << line;
  }

  SimLocationManager::enterRegion("g");
  SimLocationManager::enterRegion("b");
  pump();
  EXPECT_TRUE(logged(WFLogLevelDebug,
                     "************** INSIDE GEOFENCE - ENTERED REGION g *****************"));
  EXPECT_TRUE(logged(WFLogLevelDebug,
                     "************** INSIDE BEACON DELEGATE- ENTERED REGION b *****************"));
  // This text, with ENTERED REGION directly after the stars and two spaces behind it, matches
  // neither of the two lines checked above. Finding it once for two entries shows that the beacon
  // entry went elsewhere.
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "************** ENTERED REGION  ").size(), 1u)
      << "only the geofence reaches the geofence engine";
  EXPECT_EQ(regionEntryTasks(), 2u) << "one background task per entry";
  settle();
  // Two regions were entered but one content request went out, for the geofence.
  EXPECT_EQ(contentRequests().size(), 1u);

  SimLocationManager::exitRegion("g");
  SimLocationManager::exitRegion("b");
  pump();
  EXPECT_TRUE(logged(WFLogLevelDebug,
                     "************** OUTSIDE GEOFENCE - EXITED REGION  g *****************"));
  EXPECT_TRUE(logged(WFLogLevelDebug,
                     "************** OUTSIDE BEACON DELEGATE - EXITED REGION b *****************"));
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "************** EXITED REGION  ").size(), 1u);
  // The two tasks are those of the entries, which settle() leaves open. A task begun by an exit
  // would raise the count to three or four.
  EXPECT_EQ(regionEntryTasks(), 2u) << "exits begin no task";

  SimLocationManager::failMonitoring("g");
  pump();
  // Comparing the whole list also rules out warnings from the steps before. Coordinates are
  // printed with six decimals and the radius with two.
  EXPECT_EQ(lines(WFLogLevelWarn),
            std::vector<std::string>{"Error occurred: Region monitoring failed\nwhen monitoring "
                                     "region: CircularRegion (identifier:'g', "
                                     "center:<+0.000000,+0.000000>, radius:100.00m)"});

  app()->enterBackground();
  app()->setBackgroundTimeRemaining(42.5);
  // Guards the back() below, which has no element to return on an empty list.
  ASSERT_FALSE(locationManager_->monitoredRegions().empty());
  // Ranging needs a beacon region. "b" was registered after "g", so the last monitored region is
  // taken to be the beacon one.
  locationManager_->startRangingBeaconsInRegion(
      wrenfeather::platform::asBeaconRegion(locationManager_->monitoredRegions().back()));
  SimLocationManager::rangeBeacons("b", {});
  pump();
  EXPECT_TRUE(logged(WFLogLevelDebug, "Inside Ranging.  Time remaining:42.5"));

  // Significant changes are started by hand because no configuration was loaded that would have
  // switched them on; the move is then reported as a fix.
  locationManager_->startMonitoringSignificantLocationChanges();
  SimLocationManager::moveTo({0.5, 0.5});
  pump();
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Activity:").size(), 1u)
      << "fixes go to the geofence engine";
  settle();
}

TEST_F(LocationServiceTest, EachEntrysTaskIsEndedByItsOwnExpiry) {
  auto service = makeLocationService();
  locationManager_->startMonitoringForRegion(
      std::make_shared<wrenfeather::platform::CircularRegion>(
          wrenfeather::platform::LocationCoordinate2D{0, 0}, 50, "g"));
  SimLocationManager::enterRegion("g");
  // Entering the same region twice without leaving it must give two separate tasks. If the second
  // replaced the first, the first would stay open after its expiry and show up in the counts
  // below.
  SimLocationManager::enterRegion("g");
  pump();
  ASSERT_EQ(regionEntryTasks(), 2u);
  app()->expireBackgroundTasks();
  pump();
  EXPECT_EQ(regionEntryTasks(), 0u);
  // Zero misuse together with zero tasks left means that each task was ended once, neither twice
  // nor not at all.
  EXPECT_EQ(app()->misuseCount(), 0u);
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);
}

TEST_F(LocationServiceTest, ALaunchIntoAGeofenceEntryIsReportedOnceTheServiceIsBuilt) {
  // The region is known and the entry has happened before a service exists, as in a launch caused
  // by the entry. Building the service earlier would test ordinary delivery instead.
  answerRegions(json::array({record("g", 0, 0, 100, 7)}));
  SimLocationManager::launchIntoRegionEntry("g");
  app()->setState(wrenfeather::platform::ApplicationState::Background);
  auto service = makeLocationService();
  pump();
  settle();
  ASSERT_EQ(contentRequests().size(), 1u);
  // The 7 given to record() as the segment comes back as segmentId, so the entry was matched to
  // the stored geofence and not just to its identifier.
  EXPECT_EQ(json::parse(contentRequests()[0].body)["geoRegion"],
            (json{{"segmentId", 7}, {"status", "enter"}}));
}

// --- Info.plist helpers. ---

TEST_F(LocationServiceTest, InfoPlistHelpers) {
  WFLocationHelper helper;
  EXPECT_FALSE(helper.isAppEnabledForBackgroundLocation());
  // The value false shows that the helper looks for the key and not at what it holds.
  bundle()->setInfoValue("NSLocationAlwaysUsageDescription", false);
  EXPECT_TRUE(helper.isAppEnabledForBackgroundLocation()) << "whatever its value";
  EXPECT_TRUE(helper.isRegionMonitoringAvailable());
  SimLocationManager::setMonitoringAvailable(RegionClass::Region, false);
  EXPECT_FALSE(helper.isRegionMonitoringAvailable());

  // Only an array that contains the text "location" enables the mode. The bare text "location"
  // does not count, and an array of other types is read without failing but enables nothing.
  const std::vector<std::pair<json, bool>> modes = {{json::array({"fetch", "location"}), true},
                                                    {json::array({"fetch"}), false},
                                                    {json("location"), false},
                                                    {json::array({1, json::object()}), false}};
  for (const auto& [value, enabled] : modes) {
    bundle()->setInfoValue("UIBackgroundModes", value);
    EXPECT_EQ(wf_isBackgroundLocationEnabledForApp(*bundle()), enabled) << value.dump();
    // Any array gives a list of modes, even [1, {}], which has no usable entry; a value that is
    // not an array gives none.
    EXPECT_EQ(wf_backgroundModes(*bundle()).has_value(), value.is_array()) << value.dump();
  }
  // A missing key behaves like a value of the wrong type: no list, and the mode is off.
  bundle()->removeInfoValue("UIBackgroundModes");
  EXPECT_FALSE(wf_backgroundModes(*bundle()));
  EXPECT_FALSE(wf_isBackgroundLocationEnabledForApp(*bundle()));
}

}  // namespace
