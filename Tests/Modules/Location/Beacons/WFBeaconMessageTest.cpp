#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BeaconServiceFixture.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconMessage.h"
#include "Modules/Location/Beacons/WFBeaconRegionSession.h"

using nlohmann::json;
using namespace beacontest;
using ::testing::EndsWith;

namespace {

// A std::string, so that it can be joined with + between two literals.
const std::string U = kUUID;

class BeaconMessageTest : public BeaconServiceFixture {
 protected:
  void SetUp() override {
    BeaconServiceFixture::SetUp();
    answerWith("Hello%20there");
  }

  // Scripts the answer for later content requests, taking the place of the one before. The text is
  // given percent-encoded, as the server sends it: "Hello%20there" is shown as "Hello there".
  void answerWith(const std::string& pushText, int status = 200, double delay = 0) {
    json answer = {{"message", {{"appkey", kAppKey}, {"pushtext", pushText}, {"phash", "PH"}}}};
    StandInAnswer scripted = TrackingFixture::answer(status, answer.dump());
    scripted.delaySeconds = delay;
    standIn_.script("POST", ".*/ibeacon", scripted);
  }

  // A message region of the whole UUID; `extra` goes into its one rule.
  wrenfeather::platform::BeaconRegionPtr messageRegion(json extra = json::object(),
                                                       json sectionExtra = {{"auto_beacon_notify",
                                                                             true}},
                                                       const std::string& type = "message") {
    json r = rule(type, "*", "*", {{"alert_range", "any"}, {"default_message", "Fallback"}});
    r.update(extra);
    apply(section(json::array({r}), sectionExtra));
    return config_->messageBeaconRegions().at(0);
  }

  std::vector<RecordedRequest> contentRequests(const std::vector<RecordedRequest>& sent) {
    std::vector<RecordedRequest> out;
    for (const auto& request : sent) {
      // The length check comes first because size() - 8 would wrap around for a shorter path and
      // substr would throw.
      if (request.path.size() >= 8 && request.path.substr(request.path.size() - 8) == "/ibeacon") {
        out.push_back(request);
      }
    }
    return out;
  }

  std::vector<RecordedRequest> range(const wrenfeather::platform::BeaconRegionPtr& r,
                                     const std::vector<wrenfeather::platform::Beacon>& beacons) {
    return contentRequests(handled([&] { service_->rangingBeacons(beacons, r); }));
  }

  json askedFor(const RecordedRequest& request) { return jsonBody(request)["ibeacons"][0]; }

  std::shared_ptr<WFBeaconMessage> messageOf(const wrenfeather::platform::BeaconRegionPtr& r) {
    return sessions_->getSessionWithRegion(r)->beaconMessage();
  }
};

TEST_F(BeaconMessageTest, TheRequestBodyAndTheShownAnswer) {
  auto r = messageRegion();
  app()->setState(wrenfeather::platform::ApplicationState::Active);
  auto sent = range(r, {beacon(3, 4, wrenfeather::platform::Proximity::Far, 2.5,
                               "e2c56db5-dffb-48d2-b060-d0f5a71096e0")});
  ASSERT_EQ(sent.size(), 1u);
  const json body = jsonBody(sent[0]);
  EXPECT_EQ(body["getContent"], true);
  EXPECT_EQ(body["ibeacons"], json::parse(R"([{"uuid": ")" + U + R"(", "major": 3, "minor": 4}])"));
  EXPECT_EQ(body["contentType"], "interstitial, local");
  EXPECT_TRUE(body["deviceData"].is_object());
  EXPECT_FALSE(body.contains("appkey"));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Hello there"}));
  EXPECT_EQ(app()->scheduledLocalNotifications().at(0).userInfo, (json{{"p", "PH"}}));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Beacon Data content request"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Beacon Content available, displaying message"));

  // Any other state asks for local content only; with no cool-off the beacon is asked for again.
  for (auto state : {wrenfeather::platform::ApplicationState::Inactive,
                     wrenfeather::platform::ApplicationState::Background}) {
    app()->setState(state);
    clock()->advance(1);  // a cool-off of 0 holds a beacon only while no time has passed
    sent = range(r, {beacon(3, 4)});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonBody(sent[0])["contentType"], "local");
  }
}

TEST_F(BeaconMessageTest, TheFirstTiedClosestBeaconOutOfCoolOffIsAskedFor) {
  auto r =
      messageRegion(json::object(), {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 5}});
  auto held = config_->getBeaconContentData(beacon(1, 1));
  held->enableCoolOff();
  auto sent = range(r, {beacon(1, 3, wrenfeather::platform::Proximity::Near, 2.0),
                        beacon(1, 1, wrenfeather::platform::Proximity::Near, 0.5),
                        beacon(1, 2, wrenfeather::platform::Proximity::Near, 0.5)});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(askedFor(sent[0])["minor"], 2);
}

TEST_F(BeaconMessageTest, ABeaconOfUnknownAccuracyIsTriedInTheSecondPass) {
  auto r = messageRegion({{"alert_range", "near"}});
  auto sent = range(r, {beacon(1, 1, wrenfeather::platform::Proximity::Immediate, -1),
                        beacon(1, 2, wrenfeather::platform::Proximity::Far, 3.0)});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(askedFor(sent[0])["minor"], 1);
  EXPECT_EQ(WFBeaconMessage::getClosestBeaconArray(
                {beacon(1, 1, wrenfeather::platform::Proximity::Near, -1)})
                .size(),
            0u);
}

TEST_F(BeaconMessageTest, AllInCoolOffQuietsTheRegionAndStopsRangingAMessageOnlyRegion) {
  auto r =
      messageRegion(json::object(), {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 5}});
  // Entry starts the ranging that this test later sees stopped.
  handled([&] { service_->didEnterRegion(r); });
  EXPECT_EQ(range(r, {beacon(1, 1)}).size(), 1u);
  EXPECT_TRUE(isRanging(r->identifier()));
  // The first callback put beacon 1 into its five-minute cool-off, so now no ranged beacon is left
  // to ask for. That sets the quiet flag and ends ranging.
  EXPECT_TRUE(range(r, {beacon(1, 1)}).empty());
  EXPECT_TRUE(messageOf(r)->isBeaconsInCooloff());
  EXPECT_FALSE(isRanging(r->identifier()));
  EXPECT_EQ(log_->messages(WFLogLevelDebug,
                           "Stopping ranging due to all ranged beacons being in cool off mode: ")
                .size(),
            1u);
  // Quiet until the region is left, even for a new beacon.
  EXPECT_TRUE(range(r, {beacon(1, 9)}).empty());
  handled([&] { service_->didExitRegion(r); });
  EXPECT_FALSE(messageOf(r)->isBeaconsInCooloff());
  handled([&] { service_->didEnterRegion(r); });
  EXPECT_TRUE(isRanging(r->identifier()));
  // Beacon 9 has not been asked for yet, so it is free. Beacon 1 would still be held: leaving the
  // region lifts the region's quiet flag, and the clock has not moved.
  EXPECT_EQ(range(r, {beacon(1, 9)}).size(), 1u);
}

TEST_F(BeaconMessageTest, ARegionThatIsAlsoADataRegionKeepsRanging) {
  // The type "message;data" makes the region both kinds. Its data reports live on ranging
  // callbacks, so ranging must go on while messages are quiet.
  auto r =
      messageRegion({{"major", "1"}, {"minor", "*"}},
                    {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 5}}, "message;data");
  handled([&] { service_->didEnterRegion(r); });
  range(r, {beacon(1, 1)});
  range(r, {beacon(1, 1)});
  EXPECT_TRUE(messageOf(r)->isBeaconsInCooloff());
  EXPECT_TRUE(isRanging(r->identifier()));
}

TEST_F(BeaconMessageTest, WithNotificationsOffRequestsGoOutButNothingIsShownOrCounted) {
  auto r =
      messageRegion({{"message_count", 0}, {"time_period", 1}}, {{"auto_beacon_notify", false}});
  auto sent = range(r, {beacon(1, 1)});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(jsonBody(sent[0])["getContent"], false);
  EXPECT_TRUE(shown().empty());
  // The store reads a counter under the rule id chosen beforehand. The id is UUID, major and minor
  // joined by underscores, with "*" for an open part.
  config_->beaconsSettings()->setMessageCountRuleId(U + "_*_*");
  EXPECT_EQ(config_->beaconsSettings()->messageDisplayCount(), 0);
  // The limit test (with its period reset) did not run.
  config_->beaconsSettings()->setPeriodStartRuleId(U + "_*_*");
  EXPECT_FALSE(config_->beaconsSettings()->periodStart());
}

TEST_F(BeaconMessageTest, AFailedRequestShowsTheDefaultMessageAndCountsIt) {
  // The body is still a complete message; the status alone makes the request fail, so "ignored"
  // must not be shown.
  answerWith("ignored", 500);
  auto r = messageRegion({{"message_count", 5}, {"time_period", 1}});
  EXPECT_EQ(range(r, {beacon(1, 1)}).size(), 1u);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Fallback"}));
  const auto fallback = app()->scheduledLocalNotifications().at(0);
  // The default message carries neither a sound nor the user info of an answer.
  EXPECT_FALSE(fallback.soundName);
  EXPECT_TRUE(fallback.userInfo.is_null() || fallback.userInfo.empty());
  config_->beaconsSettings()->setMessageCountRuleId(U + "_*_*");
  EXPECT_EQ(config_->beaconsSettings()->messageDisplayCount(), 1);
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Error getting beacon content from server: ").size(),
            1u);

  // An answer without a template shows nothing, not even the default.
  standIn_.script("POST", ".*/ibeacon", TrackingFixture::answer(200, R"({"nothing": 1})"));
  clock()->advance(1);
  EXPECT_EQ(range(r, {beacon(1, 1)}).size(), 1u);
  // This is still the fallback of the first request; the second one added nothing.
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Beacon Content not available and no default message"));
}

// With a limit of 1 the stored count is 0, then 1, and both times a message passes; at 2 the limit
// holds. Four rounds thus show two messages.
TEST_F(BeaconMessageTest, TheLimitLetsCountPlusOneThroughPerPeriod) {
  auto r = messageRegion({{"message_count", 1}, {"time_period", 1}});
  for (int i = 0; i < 4; ++i) {
    clock()->advance(1);
    range(r, {beacon(1, 1)});
  }
  EXPECT_EQ(shown().size(), 2u);
  // One second more than an hour, which is past a time_period of 1, so a new period opens and a
  // third message passes.
  clock()->advance(3601);
  range(r, {beacon(1, 1)});
  EXPECT_EQ(shown().size(), 3u);
}

// The answer is judged by the content data of its own request, whatever was looked up since.
TEST_F(BeaconMessageTest, AnAnswerActsOnTheBeaconAndRulesOfItsRequest) {
  // Two rules with equal limits but separate counters, so a count filed under the wrong rule
  // becomes visible.
  apply(section(
      json::array({rule("message", "1", "*",
                        {{"alert_range", "any"}, {"message_count", 3}, {"time_period", 1}}),
                   rule("message", "2", "*",
                        {{"alert_range", "any"}, {"message_count", 3}, {"time_period", 1}})}),
      {{"auto_beacon_notify", true}}));
  auto r = config_->messageBeaconRegions().at(0);
  auto message = messageOf(r);
  auto first = config_->getBeaconContentData(beacon(1, 1));
  handled([&] {
    message->requestContentForBeaconData(first, nullptr);
    // Looks up a beacon of the other rule after the request was made. The answer must still be
    // counted for major 1.
    config_->getBeaconContentData(beacon(2, 1));
  });
  auto store = config_->beaconsSettings();
  store->setMessageCountRuleId(U + "_1_*");
  EXPECT_EQ(store->messageDisplayCount(), 1);
  store->setMessageCountRuleId(U + "_2_*");
  EXPECT_EQ(store->messageDisplayCount(), 0);
}

// A limit of 0 lets one message through, so the second request falls into a used-up period and
// asks without content. By the time its answer is judged, a new period has begun and the answer is
// shown.
TEST_F(BeaconMessageTest, ANewPeriodWhenTheAnswerArrivesLetsItThrough) {
  auto r = messageRegion({{"message_count", 0}, {"time_period", 1}});
  range(r, {beacon(1, 1)});
  ASSERT_EQ(shown().size(), 1u);
  // The answer is held back half a second to leave time for moving the clock before it arrives.
  answerWith("Second", 200, 0.5);
  clock()->advance(1);
  bool answered = false;
  auto sent = contentRequests(requestsAfter([&] {
    messageOf(r)->filterBeaconsForContent({beacon(1, 1)},
                                          [&](std::optional<json>) { answered = true; });
    EXPECT_TRUE(standIn_.waitForRequests(standIn_.requests().size(), 5));
    clock()->advance(3601);
  }));
  ASSERT_EQ(sent.size(), 1u);
  // Shows that the limit was closed when the request was built.
  EXPECT_EQ(jsonBody(sent[0])["getContent"], false);
  // Lets the callbacks already queued finish; otherwise the flag could be read before the callback
  // has set it.
  urlSession_->session()->callbackQueue()->barrier();
  EXPECT_TRUE(answered);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Hello there", "Second"}));
}

}  // namespace
