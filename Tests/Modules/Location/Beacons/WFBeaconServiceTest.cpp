#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BeaconServiceFixture.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Modules/Location/Beacons/WFBeaconRegionSession.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"

using nlohmann::json;
using namespace beacontest;
using ::testing::EndsWith;

namespace {

const std::string U = kUUID;

class BeaconServiceTest : public BeaconServiceFixture {};

// The result is 0 for a new section, 1 for one equal to the stored section and 2 when there is
// none.
TEST_F(BeaconServiceTest, FetchResultsFollowTheStoredSection) {
  const json first = section(json::array({rule("data", "1", "*")}));
  auto applied = apply(std::nullopt);
  EXPECT_EQ(applied.result, 2);
  EXPECT_FALSE(applied.text);
  // The time is stamped even though the fetch brought no section.
  EXPECT_TRUE(config_->beaconsSettings()->lastServerConfigUpdateTime());

  applied = apply(first);
  EXPECT_EQ(applied.result, 0);
  EXPECT_EQ(json::parse(*applied.text), first);
  EXPECT_EQ(apply(first).result, 1);
  // A null has no stored form: a section that differs only by one is the same section.
  json withNull = first;
  withNull["auto_beacon_notify"] = nullptr;
  EXPECT_EQ(apply(withNull).result, 1);
  EXPECT_EQ(apply(section(json::array({rule("data", "2", "*")}))).result, 0);
  EXPECT_EQ(apply(std::nullopt).result, 2);
  // The same section counts as new again, because the fetch before it removed the stored one it
  // would be compared with.
  EXPECT_EQ(apply(first).result, 0);
}

TEST_F(BeaconServiceTest, MonitoredRegionsFollowTheRules) {
  // From an earlier run: a geofence, a beacon region whose rule stays (under an older
  // identifier), and one whose rule is gone.
  manager_->startMonitoringForRegion(std::make_shared<wrenfeather::platform::CircularRegion>(
      wrenfeather::platform::LocationCoordinate2D{51.5, -0.1}, 100, "geofence"));
  manager_->startMonitoringForRegion(region(1, std::nullopt, kUUID, "older-identifier"));
  manager_->startMonitoringForRegion(region(9, std::nullopt, kUUID, "gone"));
  pump();
  const auto startsBefore = manager_->startMonitoringCount();

  apply(section(json::array({rule("message;data", "1", "*"), rule("data", "1", "*"),
                             rule("message", "5", "6"), rule("data", "2", "3")})));

  EXPECT_EQ(wrenfeather::platform::SimLocationManager::monitoredRegionIdentifiers(),
            (std::vector<std::string>{"geofence", "older-identifier", U + "_5_6", U + "_2_3"}));
  EXPECT_EQ(manager_->startMonitoringCount() - startsBefore, 2u);
  EXPECT_TRUE(monitored(U + "_5_6")->notifyEntryStateOnDisplay());
  ASSERT_FALSE(config_->messageBeaconRegions().empty());
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Skipped adding"),
            (std::vector<std::string>{
                "Skipped adding beacon region to monitoring since it's already being monitored:" +
                config_->messageBeaconRegions()[0]->description()}));
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Stopped monitoring"),
            (std::vector<std::string>{
                "Stopped monitoring beacon region since it is no longer exists within the beacon "
                "rules:" +
                region(9, std::nullopt, kUUID, "gone")->description()}));
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Attempting").size(), 2u);

  // A section without rules changes nothing.
  apply(section(json::array()));
  apply(std::nullopt);
  EXPECT_EQ(wrenfeather::platform::SimLocationManager::monitoredRegionIdentifiers().size(), 4u);
}

TEST_F(BeaconServiceTest, TheSectionGoesStaleAfterAThousandHours) {
  // Nothing has been stored yet, and that counts as stale.
  EXPECT_TRUE(service_->isConfigStale());
  apply(section(json::array()));
  EXPECT_FALSE(service_->isConfigStale());
  // 1000 hours of 3600 seconds. Exactly at the limit the section is still fresh; one second later
  // it is stale.
  clock()->advance(3'600'000);
  EXPECT_FALSE(service_->isConfigStale());
  clock()->advance(1);
  EXPECT_TRUE(service_->isConfigStale());
}

TEST_F(BeaconServiceTest, InsideAnOpenDataRegionBeginsTheOneRangingTask) {
  apply(section(json::array({rule("data", "1", "*"), rule("data", "2", "*")})));
  ASSERT_EQ(config_->dataBeaconRegions().size(), 2u);
  auto one = config_->dataBeaconRegions()[0];
  auto two = config_->dataBeaconRegions()[1];
  const std::string noEntry = "Inside beacon region but did not record an enter event:";

  service_->didDetermineState(wrenfeather::platform::RegionState::Inside, one);
  EXPECT_EQ(rangingTasks(), 0u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, noEntry + one->description()));

  requestsAfter([&] {
    service_->didEnterRegion(one);
    service_->didEnterRegion(two);
  });
  service_->didDetermineState(wrenfeather::platform::RegionState::Outside, one);
  service_->didDetermineState(wrenfeather::platform::RegionState::Unknown, one);
  EXPECT_EQ(rangingTasks(), 0u);
  service_->didDetermineState(wrenfeather::platform::RegionState::Inside, one);
  service_->didDetermineState(wrenfeather::platform::RegionState::Inside, two);
  EXPECT_EQ(rangingTasks(), 1u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "started background task."));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, noEntry + two->description()));

  // Only the platform's expiry ends it; then the next inside state begins another.
  app()->expireBackgroundTasks();
  pump();
  EXPECT_EQ(rangingTasks(), 0u);
  EXPECT_EQ(app()->misuseCount(), 0u);
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "expired background task."));
  service_->didDetermineState(wrenfeather::platform::RegionState::Inside, two);
  EXPECT_EQ(rangingTasks(), 1u);
  app()->expireBackgroundTasks();
  pump();
}

TEST_F(BeaconServiceTest, EntryReportsThenRangesAndExitStopsRangingThenReports) {
  apply(section(json::array({rule("data", "1", "*")})));
  ASSERT_EQ(config_->dataBeaconRegions().size(), 1u);
  auto r = config_->dataBeaconRegions()[0];
  auto entry = requestsAfter([&] { service_->didEnterRegion(r); });
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_THAT(entry[0].path, EndsWith("/region/entry"));
  EXPECT_TRUE(isRanging(r->identifier()));
  const auto lines = log_->messages(WFLogLevelDebug);
  const auto enter =
      std::find(lines.begin(), lines.end(), "DidEnterRegion called for region:" + r->description());
  ASSERT_NE(enter, lines.end());
  EXPECT_EQ(*std::next(enter), "Beacon Data Session Start request");

  auto exit = requestsAfter([&] { service_->didExitRegion(r); });
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_THAT(exit[0].path, EndsWith("/region/exit"));
  EXPECT_FALSE(isRanging(r->identifier()));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "DidExitRegion called for region:" + r->description()));

  // Exit then entry of the same region: the same session.
  auto session = sessions_->getSessionWithRegion(r);
  requestsAfter([&] { service_->didEnterRegion(r); });
  EXPECT_EQ(sessions_->getSessionWithRegion(r), session);
}

// Sessions decide their types once: a region of neither kind is ranged, and its beacons unused.
TEST_F(BeaconServiceTest, ASessionKeepsTheTypesItWasMadeWith) {
  auto stranger = region(4, std::nullopt, kUUID, "stranger");
  auto sent = requestsAfter([&] {
    service_->didEnterRegion(stranger);
    for (int i = 0; i < 30; ++i) service_->rangingBeacons({beacon(4, 1)}, stranger);
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(isRanging("stranger"));
  auto session = sessions_->getSessionWithRegion(stranger);
  EXPECT_FALSE(session->isDataType());
  EXPECT_FALSE(session->isMessageType());

  apply(section(json::array({rule("data", "4", "*")})));
  EXPECT_FALSE(sessions_->getSessionWithRegion(stranger)->isDataType());
  ASSERT_FALSE(config_->dataBeaconRegions().empty());
  EXPECT_EQ(sessions_->getSessionWithRegion(config_->dataBeaconRegions()[0]), session);
}

TEST_F(BeaconServiceTest, RangingIsLoggedAndReachesTheDataReports) {
  apply(section(json::array({rule("data", "1", "*")})));
  ASSERT_EQ(config_->dataBeaconRegions().size(), 1u);
  auto r = config_->dataBeaconRegions()[0];
  requestsAfter([&] { service_->didEnterRegion(r); });
  auto sent = requestsAfter([&] {
    for (int i = 0; i < 29; ++i) service_->rangingBeacons({beacon(1, 2)}, r);
    service_->rangingBeacons({}, r);
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].path, EndsWith("/session/beacon"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Beacons Found: ()"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Beacons Found: (Beacon (uuid:" + U +
                                             ", major:1, minor:2, proximity:near, accuracy:1.00m, "
                                             "rssi:-60))"));
}

}  // namespace
