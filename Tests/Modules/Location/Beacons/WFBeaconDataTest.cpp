#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../Tracking/TrackingFixture.h"
#include "BeaconFixture.h"
#include "Categories/CLBeacon+WFCategory.h"
#include "Modules/Location/Beacons/WFBeaconData.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"

using nlohmann::json;
using namespace beacontest;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

namespace {

class BeaconDataTest : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    store_ = std::make_shared<WFBeaconRegionSessionsData>();
    useRegion(region(7));
  }

  void useRegion(wrenfeather::platform::BeaconRegionPtr r) {
    view_ = std::make_shared<WFBeaconRegionSessionData>(r, store_);
    data_ =
        std::make_shared<WFBeaconData>(settings_, view_, urlBuilder_, urlSession_, payloadBuilder_);
  }

  std::vector<RecordedRequest> ranged(int times,
                                      const std::vector<wrenfeather::platform::Beacon>& beacons) {
    return requestsAfter([&] {
      for (int i = 0; i < times; ++i) data_->rangingBeacons(beacons);
    });
  }

  std::shared_ptr<WFBeaconRegionSessionsData> store_;
  std::shared_ptr<WFBeaconRegionSessionData> view_;
  std::shared_ptr<WFBeaconData> data_;
};

TEST_F(BeaconDataTest, EntryAndExitSendTheRegionBodyWithTheVisitsSessionId) {
  // The UUID is given in lower case here while the body is expected to hold the upper-case kUUID,
  // so the change of case is covered too.
  useRegion(region(7, std::nullopt, "e2c56db5-dffb-48d2-b060-d0f5a71096e0"));
  auto entry = requestsAfter([&] { data_->didEnterRegion(); });
  ASSERT_EQ(entry.size(), 1u);
  // Copied now because the exit below clears the stored id, yet the exit body must still carry
  // this value.
  const auto sessionId = view_->id();
  ASSERT_TRUE(sessionId);
  // This is the form of a version 4 UUID in upper case: the third group starts with 4, the fourth
  // with 8, 9, A or B.
  EXPECT_THAT(*sessionId, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                       "[0-9A-F]{12}"));
  EXPECT_EQ(entry[0].method, "POST");
  EXPECT_THAT(entry[0].path, EndsWith("/session/beacon/region/entry"));
  const json body = jsonBody(entry[0]);
  EXPECT_EQ(body["sessionId"], *sessionId);
  EXPECT_EQ(body["uuid"], kUUID);
  // Region bodies carry major and minor as strings, with "*" for a part the region leaves open.
  // The summary of ranged beacons uses numbers instead.
  EXPECT_EQ(body["major"], "7");
  EXPECT_EQ(body["minor"], "*");
  // The clock counts seconds and the body milliseconds.
  EXPECT_EQ(body["timestamp"], clock()->now() * 1000.0);
  EXPECT_TRUE(body["deviceData"].is_object());
  EXPECT_FALSE(body.contains("appkey") || body.contains("app_key"));

  // The exit must be stamped 12250 ms after the entry, so a timestamp kept from the entry would
  // fail.
  clock()->advance(12.25);
  auto exit = requestsAfter([&] { data_->didExitRegion(); });
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_THAT(exit[0].path, EndsWith("/session/beacon/region/exit"));
  EXPECT_EQ(jsonBody(exit[0])["sessionId"], *sessionId);
  EXPECT_EQ(jsonBody(exit[0])["timestamp"], clock()->now() * 1000.0);
  EXPECT_FALSE(view_->id());
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Beacon Data Session"),
            (std::vector<std::string>{"Beacon Data Session Start request",
                                      "Beacon Data Session End request"}));
}

TEST_F(BeaconDataTest, AnExitWithoutASessionIdSendsNothing) {
  EXPECT_TRUE(requestsAfter([&] { data_->didExitRegion(); }).empty());
  EXPECT_TRUE(log_->has(
      WFLogLevelDebug,
      "No previous beacon region session data found for region:" + view_->region()->description()));
}

TEST_F(BeaconDataTest, AnEntryReplacesAnIdLeftByAnUnfinishedVisit) {
  // Stands for an earlier visit that never got its exit.
  view_->setId("STALE");
  auto sent = requestsAfter([&] { data_->didEnterRegion(); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(view_->id(), "STALE");
  EXPECT_EQ(jsonBody(sent[0])["sessionId"], *view_->id());
}

TEST_F(BeaconDataTest, TheSummaryGoesOutEveryThirtyCallbacks) {
  requestsAfter([&] { data_->didEnterRegion(); });
  const std::vector<wrenfeather::platform::Beacon> seen = {
      beacon(7, 1), beacon(7, 2, wrenfeather::platform::Proximity::Far)};
  EXPECT_TRUE(ranged(29, seen).empty());
  auto first = ranged(1, seen);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0].path, EndsWith("/session/beacon"));
  const json body = jsonBody(first[0]);
  EXPECT_EQ(body["sessionId"], *view_->id());
  EXPECT_EQ(body["timestamp"], clock()->now() * 1000.0);
  json beacons = body["beacons"];
  std::sort(beacons.begin(), beacons.end(),
            [](const json& a, const json& b) { return a["minor"] < b["minor"]; });
  EXPECT_EQ(beacons, json::parse(std::string(R"([
      {"uuid": ")") + kUUID + R"(", "major": 7, "minor": 1, "proximity": "near"},
      {"uuid": ")" + kUUID + R"(", "major": 7, "minor": 2, "proximity": "far"}])"));
  EXPECT_EQ(data_->currentInterval(), 0);
  EXPECT_TRUE(ranged(29, seen).empty());
  EXPECT_EQ(ranged(1, seen).size(), 1u);
}

// No entry came first, so there is no id to send: the key is left out of the body rather than sent
// as null. Callbacks that saw no beacon fill the window like others.
TEST_F(BeaconDataTest, EmptyCallbacksCountAndGiveAnEmptyListWithoutASessionId) {
  auto sent = ranged(30, {});
  ASSERT_EQ(sent.size(), 1u);
  const json body = jsonBody(sent[0]);
  EXPECT_EQ(body["beacons"], json::array());
  EXPECT_FALSE(body.contains("sessionId"));
}

// The window's most frequent proximity stands for it; a tie goes to the name seen first.
TEST_F(BeaconDataTest, EachBeaconIsReportedAtItsMostFrequentProximity) {
  using P = wrenfeather::platform::Proximity;
  struct Row {
    const char* name;
    std::vector<std::pair<P, int>> sightings;  // in order
    const char* reported;
  };
  const std::vector<Row> rows = {
      {"20 near then 10 immediate", {{P::Near, 20}, {P::Immediate, 10}}, "near"},
      {"10 immediate then 20 near", {{P::Immediate, 10}, {P::Near, 20}}, "near"},
      {"only far", {{P::Far, 30}}, "far"},
      {"tie", {{P::Immediate, 15}, {P::Near, 15}}, "immediate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<RecordedRequest> sent;
    for (const auto& [proximity, times] : row.sightings) {
      auto got = ranged(times, {beacon(7, 1, proximity)});
      sent.insert(sent.end(), got.begin(), got.end());
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonBody(sent[0])["beacons"][0]["proximity"], row.reported);
  }
}

// Entry and exit do not reset the window: callbacks of two visits add up.
TEST_F(BeaconDataTest, TheWindowSpansVisitsAndCarriesTheIdStoredWhenItFills) {
  EXPECT_EQ(requestsAfter([&] { data_->didEnterRegion(); }).size(), 1u);
  EXPECT_TRUE(ranged(20, {beacon(7, 1)}).empty());
  EXPECT_EQ(requestsAfter([&] {
              data_->didExitRegion();
              data_->didEnterRegion();
            }).size(),
            2u);
  // The 20 callbacks of the first visit and these 10 make 30. The summary names the second visit,
  // whose id is the one in the store now.
  auto sent = ranged(10, {beacon(7, 1)});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(jsonBody(sent[0])["sessionId"], *view_->id());
}

TEST_F(BeaconDataTest, BeaconMaps) {
  auto far = beacon(3, 4, wrenfeather::platform::Proximity::Far);
  auto odd = beacon(3, 4, static_cast<wrenfeather::platform::Proximity>(9));
  EXPECT_EQ(wf_majorMinorAsString(far), "3_4");
  EXPECT_EQ(WFBeaconData::beaconsArrayToDictionary({beacon(3, 4), far, beacon(3, 5)}),
            (json{{"3_4", WFBeaconData::beaconToDictionary(far)},
                  {"3_5", WFBeaconData::beaconToDictionary(beacon(3, 5))}}));
  EXPECT_EQ(WFBeaconData::beaconToDictionary(odd)["proximity"], "unknown");
  EXPECT_TRUE(
      log_->has(WFLogLevelError,
                "Unknown proximity value \"9\" for beacon: Beacon (uuid:" + std::string(kUUID) +
                    ", major:3, minor:4, proximity:9, accuracy:1.00m, rssi:-60)"));
}

}  // namespace
