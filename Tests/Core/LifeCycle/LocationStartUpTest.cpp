#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../../Facade/FacadeFixture.h"
#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Settings/WFSettings.h"
#include "Core/Wrenfeather+Internals.h"
#include "Platform/LocationManager.h"
#include "Platform/Simulated/SimLocationManager.h"

using nlohmann::json;
using wrenfeather::platform::SimLocationManager;

namespace {

// The location service as the facade builds and starts it: one shared location manager, the
// configuration load starting location, and the return to the foreground re-applying it.
class LocationStartUpTest : public FacadeFixture {
 protected:
  // The base set-up comes first because the rest uses what it prepares. Bundle values and the
  // scripted configuration must be ready before a test calls startUp(), since the configuration
  // load is what starts location.
  void SetUp() override {
    FacadeFixture::SetUp();
    pointAtStandIn();
    bundle()->setInfoValue("NSLocationAlwaysUsageDescription", "Geofences near you");
    bundle()->setInfoValue("UIBackgroundModes", json::array({"location"}));
    json configuration = {{"services", {{"geo_regions", true}}},
                          {"configs", {{"geo_regions", {{"geo_mode", 2}}}}}};
    standIn_.script("GET", std::string(kConfigPrefix) + ".*", answer(200, configuration.dump()));
  }

  std::shared_ptr<SimLocationManager> locationManager() {
    auto manager =
        WFFacadeInternals().bootstrap()->getComponent<wrenfeather::platform::LocationManager>();
    return std::dynamic_pointer_cast<SimLocationManager>(manager);
  }

  // Waits for the requests; region-entry tasks last until the system expires them.
  void settleRequests() {
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([this] {
      std::size_t entries = 0;
      for (const auto& name : app()->outstandingBackgroundTaskNames()) {
        if (name == "WFRegionEntry") ++entries;
      }
      return app()->outstandingBackgroundTasks() == entries;
    }));
    pump();
  }

  bool logged(const std::string& text) {
    for (const auto& line : logger_->messages(WFLogLevelDebug)) {
      if (line == text) return true;
    }
    return false;
  }

  std::vector<RecordedRequest> contentRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& request : standIn_.requests()) {
      const auto& path = request.path;
      // The size test comes before substr because the subtraction is unsigned: for a shorter path
      // it would wrap to a huge start and substr would throw. The geofence fetch ends in
      // /geo/regions, so it is not counted.
      if (request.method == "POST" && path.size() > 4 && path.substr(path.size() - 4) == "/geo") {
        out.push_back(request);
      }
    }
    return out;
  }
};

TEST_F(LocationStartUpTest, TheConfigurationLoadStartsLocationAndTheForegroundReappliesIt) {
  startUp();
  settle();
  auto manager = locationManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_NE(manager->delegate(), nullptr) << "the location service is the manager's delegate";
  EXPECT_TRUE(manager->isMonitoringSignificantLocationChanges());
  EXPECT_TRUE(manager->allowsBackgroundLocationUpdates());
  EXPECT_TRUE(WFFacadeInternals().settings()->forceGeoConfigUpdate());

  app()->enterBackground();
  // Switched off by hand, because it is still on from start-up and the last check could not
  // otherwise show that the foreground leaves it off.
  manager->stopMonitoringSignificantLocationChanges();
  // The log size is noted so that the search below covers only later lines; the same message from
  // start-up must not count.
  const auto before = logger_->messages(WFLogLevelDebug).size();
  app()->becomeActive();  // will enter foreground first
  settle();
  const auto lines = logger_->messages(WFLogLevelDebug);
  EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                      "App has Location Updates switched ON"),
            lines.end());
  EXPECT_FALSE(manager->isMonitoringSignificantLocationChanges())
      << "the foreground update asks for no significant-change updates";
}

TEST_F(LocationStartUpTest, TheDeviceMovesIntoAFetchedGeofenceAndItsEntryIsReported) {
  json regions = {{"geo_regions", json::array({{{"id", 31},
                                                {"name", "Harbour"},
                                                {"latitude", 53.35},
                                                {"longitude", -6.26},
                                                {"radius", 150},
                                                {"cobblethorne_id", "seg-31"}}})}};
  standIn_.script("GET", ".*/geo/regions", answer(200, regions.dump()));
  app()->becomeActive();
  startUp();
  settle();

  SimLocationManager::moveTo({53.30, -6.20});  // a few kilometres off: the first fix fetches
  settle();
  EXPECT_EQ(SimLocationManager::monitoredRegionIdentifiers(), std::vector<std::string>{"31"});

  SimLocationManager::moveTo({53.3501, -6.2601});
  settleRequests();
  ASSERT_EQ(contentRequests().size(), 1u);
  const auto body = json::parse(contentRequests()[0].body);
  EXPECT_EQ(body["geoRegion"], (json{{"segmentId", "seg-31"}, {"status", "enter"}}));
  EXPECT_TRUE(body["getContent"].get<bool>());
  EXPECT_TRUE(body["deviceData"].is_object());
  for (const char* key : {"tracking_id", "trackingid", "sid", "phash"}) {
    EXPECT_FALSE(body.contains(key)) << key;
  }
  EXPECT_TRUE(logged("************** TIMER RESET INSIDE - ENTERED REGION  31 *****************"));
  app()->expireBackgroundTasks();  // the entry's task lasts until the system ends it
  settle();
}

}  // namespace
