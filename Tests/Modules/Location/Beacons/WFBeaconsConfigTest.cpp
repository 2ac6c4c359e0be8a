/*
 * Tests how a beacon configuration turns a server section into data and message rules, regions to
 * monitor, and a content object that answers for one beacon. Sections are fed in through a helper;
 * rules are then sorted by priority and matched against a beacon, and the values found decide
 * range, cool-off, message count and period. Counts and stamps live in the settings store behind
 * the configuration, which also remembers a current beacon and rule, so several tests look up a
 * second beacon to disturb that state. The last part does the same from two threads. Time moves
 * only where a test advances the clock.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BeaconFixture.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"

using nlohmann::json;
using namespace beacontest;

namespace {

// Major and minor are text, as the matching needs them. The extra keys are merged last and win
// over the defaults, which lets a test replace "beacon_type" or "uuid" through them.
json rule(const std::string& type, const std::string& major, const std::string& minor,
          json extra = json::object(), const std::string& uuid = kUUID) {
  json r = {{"beacon_type", "ibeacon"},
            {"uuid", uuid},
            {"major", major},
            {"minor", minor},
            {"type", type}};
  r.update(extra);
  return r;
}

class BeaconsConfigTest : public PlatformFixture {
 protected:
  // The base fixture goes first, since the log and the configuration are set up on top of the
  // platform it provides.
  void SetUp() override {
    PlatformFixture::SetUp();
    log_ = RecordingLogger::install();
    config_ = std::make_shared<WFBeaconsConfig>(nullptr);
  }

  // Extra keys go beside "beacon_data" at section level, not into a rule. It may be called
  // repeatedly on the same configuration, where the newer section replaces the older.
  bool apply(json rules, json extra = json::object()) {
    json section = {{"beacon_data", std::move(rules)}};
    section.update(extra);
    return config_->isBeaconsFound(section);
  }

  // Pairs the region id, which says what is monitored, with the identifier, which keeps the major
  // and minor as the rule wrote them. The two can differ, and the tests compare both.
  static std::vector<std::string> ids(
      const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions) {
    std::vector<std::string> out;
    for (const auto& r : regions) out.push_back(wf_getRegionId(*r) + " as " + r->identifier());
    return out;
  }

  std::shared_ptr<RecordingLogger> log_;
  std::shared_ptr<WFBeaconsConfig> config_;
};

TEST_F(BeaconsConfigTest, RulesBecomeListsAndRegions) {
  const std::string u = kUUID;
  const std::string lower = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
  EXPECT_TRUE(apply(json::array({
      rule("data", "*", "4"),                                     // UUID only, whatever the minor
      rule("data", "1", "*"),                                     // UUID and major
      rule("data", "1", "2"),                                     // all three
      rule("message", "5", "6"),                                  // message: UUID only
      rule("message;data", "7", "8", json::object(), lower),      // both lists; lower case kept
      rule("message", "1", "2", {{"beacon_type", "eddystone"}}),  // no region, no line
      rule("data", "1", "2", json::object(), "not-a-uuid"),
      rule("data", "70000", "1"),                        // would be cut to 4464
      rule("data", "1", "-1"), rule("other", "1", "2"),  // neither list
  })));

  // The lists are filled by type alone: the bad UUID and the two bad numbers still count among the
  // 7 data rules, and the eddystone rule among the 3 message rules. Unusable ones drop out when
  // regions are built.
  EXPECT_EQ(config_->beaconDataRules().size(), 7u);
  EXPECT_EQ(config_->beaconMessageRules().size(), 3u);
  // The "*" and "4" rule watches the whole UUID, since a minor without a major cannot narrow a
  // region, yet its identifier still ends in "_*_4".
  EXPECT_EQ(
      ids(config_->dataBeaconRegions()),
      (std::vector<std::string>{u + "_*_* as " + u + "_*_4", u + "_1_* as " + u + "_1_*",
                                u + "_1_2 as " + u + "_1_2", u + "_7_8 as " + lower + "_7_8"}));
  // The pure message rule for 5 and 6 is widened to the UUID, while the rule that is both message
  // and data keeps its major and minor in this list too.
  EXPECT_EQ(
      ids(config_->messageBeaconRegions()),
      (std::vector<std::string>{u + "_*_* as " + u + "_5_6", u + "_7_8 as " + lower + "_7_8"}));
  // One line for each of the three bad rules. The eddystone rule is skipped without a line, being
  // of another kind and not malformed.
  EXPECT_EQ(log_->messages(WFLogLevelWarn),
            (std::vector<std::string>{
                "not-a-uuid seems to be an invalid UUID, beacon config ignored",
                "70000 seems to be an invalid major (a whole number from 0 to 65535 is needed), "
                "beacon config ignored",
                "-1 seems to be an invalid minor (a whole number from 0 to 65535 is needed), "
                "beacon config ignored"}));
}

TEST_F(BeaconsConfigTest, RulesAreFoundEvenWhenNoneIsValid) {
  // The answer depends on the message and data lists, not on whether a region could be built, so a
  // bad UUID still gives true. A rule of neither type gives false.
  EXPECT_TRUE(apply(json::array({rule("message", "1", "2", {{"uuid", "bad"}})})));
  EXPECT_TRUE(config_->messageBeaconRegions().empty());
  EXPECT_FALSE(apply(json::array({rule("other", "1", "2")})));
}

TEST_F(BeaconsConfigTest, MalformedSectionsGiveNoRules) {
  // In order: no section, a rule list that is not an array, elements that are not dictionaries,
  // and a rule whose type is a number.
  for (const json& section : {json(nullptr), json{{"beacon_data", "x"}},
                              json{{"beacon_data", json::array({1, "x", json::array()})}},
                              json{{"beacon_data", json::array({{{"type", 5}}})}}}) {
    SCOPED_TRACE(section.dump());
    auto config = std::make_shared<WFBeaconsConfig>(nullptr);
    // A null row stands for a missing section and is passed as an empty optional, not as a null
    // value.
    EXPECT_FALSE(
        config->isBeaconsFound(section.is_null() ? std::nullopt : std::optional<json>(section)));
    EXPECT_TRUE(config->messageBeaconRegions().empty());
  }
}

TEST_F(BeaconsConfigTest, MessageRulesSortByPriorityWithUnnumberedOnesLastInOrder) {
  // A null priority leaves the key out altogether, which is how the unnumbered rules are made.
  auto named = [](const std::string& name, json priority) {
    json r = rule("message", "*", "*", {{"default_message", name}});
    if (!priority.is_null()) r["priority"] = priority;
    return r;
  };
  // Higher numbers come first, so 1e300 must be compared without being squeezed into an integer. 5
  // and 5.0 are equal and keep their given order. The text "9" is no number and stays between the
  // two unnumbered rules, where it was given.
  apply(json::array({named("none-1", nullptr), named("p1", 1), named("text", "9"), named("p10", 10),
                     named("none-2", nullptr), named("p5a", 5), named("p5b", 5.0),
                     named("huge", 1e300)}));
  std::vector<std::string> order;
  for (const auto& r : config_->beaconMessageRules()) order.push_back(r["default_message"]);
  EXPECT_EQ(order, (std::vector<std::string>{"huge", "p10", "p5a", "p5b", "p1", "none-1", "text",
                                             "none-2"}));
}

TEST_F(BeaconsConfigTest, ListsAreBuiltAgainWhenADifferentSectionIsStored) {
  // Last run's section, read by a region event before this run stores its own.
  config_->beaconsSettings()->setServerConfig(
      json{{"beacon_data", json::array({rule("data", "1", "*")})}});
  ASSERT_EQ(config_->dataBeaconRegions().size(), 1u);
  EXPECT_TRUE(apply(json::array({rule("data", "2", "*"), rule("data", "3", "*")})));
  // Lists kept from the first read would still show one region with major 1.
  ASSERT_EQ(config_->dataBeaconRegions().size(), 2u);
  EXPECT_EQ(config_->dataBeaconRegions()[0]->major(), 2);
}

TEST_F(BeaconsConfigTest, TheLowestPriorityMatchDecidesEachValue) {
  // Matches are applied from the highest priority down and later ones overwrite, so for beacon (1,
  // 2) the order is 10, 1, 0. The count goes from 5 to 2, and the priority 0 rule, having no
  // count, leaves the 2 in place.
  apply(json::array({
      rule("message", "*", "*",
           {{"priority", 10},
            {"message_count", 5},
            {"default_message", "high"},
            {"alert_range", "near"},
            {"time_period", 2}}),
      rule("message", "1", "*",
           {{"priority", 1}, {"message_count", 2}, {"show_default_if_no_network", false}}),
      rule("message", "1", "2", {{"priority", 0}, {"show_default_if_no_network", 0}}),
      rule("message", "9", "*", {{"priority", 5}, {"message_count", 99}}),  // does not match
  }));
  auto data =
      config_->getBeaconContentData(beacon(1, 2, wrenfeather::platform::Proximity::Immediate));
  EXPECT_EQ(data->maximumMessageCount(), 2);
  // The count and the period remember different rules, because each keeps the id of the rule that
  // supplied its value: "_1_*" for the count, "_*_*" for the period.
  EXPECT_EQ(data->messageCountRuleId(), std::string(kUUID) + "_1_*");
  EXPECT_EQ(data->periodStartRuleId(), std::string(kUUID) + "_*_*");
  // The period is given in hours and returned in seconds: 2 becomes 7200.
  EXPECT_EQ(data->maximumMessageTimePeriod(), 7200);
  // Both later matches set "show_default_if_no_network" to false or 0, and that keeps them from
  // touching the message found earlier.
  EXPECT_EQ(data->defaultMessage(), "high");  // later rules do not take theirs
  EXPECT_TRUE(data->withinRange());
  // The lookup has a side effect: it leaves the rule it found as the current one in the settings
  // store.
  EXPECT_EQ(config_->beaconsSettings()->messageCountRuleId(), data->messageCountRuleId());

  // A later match without the key and without a default message clears it.
  apply(json::array({rule("message", "*", "*", {{"priority", 2}, {"default_message", "a"}}),
                     rule("message", "*", "*", {{"priority", 1}})}));
  // Here the later match lacks that key, so its absent default message replaces "a" with nothing.
  EXPECT_FALSE(config_->getBeaconContentData(beacon(1, 2))->defaultMessage());
}

TEST_F(BeaconsConfigTest, MatchingIsOnTextAndIgnoresUUIDCase) {
  struct Row {
    json rule;
    bool matches;
  };
  // With the range "any" a matching rule is in range at whatever distance, and without a match
  // there is no range at all. That makes the range check a plain test for a match.
  const std::vector<Row> rows = {
      {rule("message", "1", "2", {{"alert_range", "any"}}, "e2c56db5-dffb-48d2-b060-d0f5a71096e0"),
       true},
      {rule("message", "*", "*", {{"alert_range", "any"}}), true},
      {rule("message", "1", "3", {{"alert_range", "any"}}), false},
      {rule("message", "1", "2", {{"alert_range", "any"}}, kOtherUUID), false},
      {json{{"uuid", kUUID},
            {"major", 1},
            {"minor", "*"},
            {"type", "message"},
            {"alert_range", "any"}},
       false},  // a numeric major never matches
      // Only the decimal text a beacon's field reads as matches it, not another spelling of the
      // same number nor a number that wraps to it.
      {rule("message", "01", "2", {{"alert_range", "any"}}), false},
      {rule("message", "+1", "2", {{"alert_range", "any"}}), false},
      {rule("message", " 1", "2", {{"alert_range", "any"}}), false},
      {rule("message", "65537", "2", {{"alert_range", "any"}}), false},
      {rule("message", "1", "002", {{"alert_range", "any"}}), false},
      {rule("message", "*", "2", {{"alert_range", "any"}}), true},
      {json{{"uuid", kUUID},
            {"major", "1"},
            {"minor", 2},
            {"type", "message"},
            {"alert_range", "any"}},
       false},  // nor a numeric minor
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule.dump());
    // Replaces the previous row's rule, so exactly one rule can match at a time.
    apply(json::array({row.rule}));
    EXPECT_EQ(config_->getBeaconContentData(beacon(1, 2))->withinRange(), row.matches);
  }
}

TEST_F(BeaconsConfigTest, AlertRanges) {
  using P = wrenfeather::platform::Proximity;
  struct Row {
    const char* range;
    P proximity;
    bool within;
  };
  // "near" includes immediate, but "immediate" does not include near. "far" and "Near" are not
  // recognised, so they are out of range even for a beacon at that very distance; the comparison
  // is case-sensitive.
  const std::vector<Row> rows = {
      {"any", P::Unknown, true},         {"any", P::Far, true},
      {"immediate", P::Immediate, true}, {"immediate", P::Near, false},
      {"near", P::Immediate, true},      {"near", P::Near, true},
      {"near", P::Far, false},           {"far", P::Far, false},
      {"Near", P::Near, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.range) + " " + std::to_string(static_cast<long>(row.proximity)));
    apply(json::array({rule("message", "*", "*", {{"alert_range", row.range}})}));
    EXPECT_EQ(config_->getBeaconContentData(beacon(1, 2, row.proximity))->withinRange(),
              row.within);
  }
}

TEST_F(BeaconsConfigTest, ALaterRangeThatIsNotTextReplacesAnEarlierOne) {
  // A range of the wrong type is not skipped as if the key were missing: it wipes the "any" found
  // at priority 2, and without a range the beacon counts as out of range.
  for (const json& range : {json(1), json(true), json::array({"any"}), json::object()}) {
    SCOPED_TRACE(range.dump());
    apply(json::array({rule("message", "*", "*", {{"priority", 2}, {"alert_range", "any"}}),
                       rule("message", "*", "*", {{"priority", 1}, {"alert_range", range}})}));
    auto data = config_->getBeaconContentData(beacon(1, 2, wrenfeather::platform::Proximity::Near));
    EXPECT_FALSE(data->alertRange());
    EXPECT_FALSE(data->withinRange());
  }
}

TEST_F(BeaconsConfigTest, CoolOffHoldsForItsWholePeriodInclusive) {
  apply(json::array({rule("message", "*", "*")}), {{"cooloff_period_minutes", 5}});
  auto data = config_->getBeaconContentData(beacon(1, 2));
  // The section gives minutes and the content data seconds: 5 becomes 300.
  EXPECT_EQ(data->coolOffPeriod(), 300);
  EXPECT_FALSE(data->isInCoolOff());
  data->enableCoolOff();
  // Exactly 300 seconds after the stamp the beacon is still held; the extra second further down is
  // what ends the cool-off.
  advance(300);
  EXPECT_TRUE(data->isInCoolOff());
  // One line after two checks: the earlier check that answered false logged nothing.
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Beacon in cooloff mode: ").size(), 1u);
  // Another beacon is not held by this one's stamp.
  EXPECT_FALSE(config_->getBeaconContentData(beacon(1, 3))->isInCoolOff());
  advance(1);
  EXPECT_FALSE(data->isInCoolOff());
}

TEST_F(BeaconsConfigTest, APeriodRunsForItsWholeLengthAndTheCountLetsNPlusOneThrough) {
  apply(json::array({rule("message", "*", "*", {{"message_count", 2}, {"time_period", 1}})}));
  auto data = config_->getBeaconContentData(beacon(1, 2));
  int shown = 0;
  // The limit is reached when the count exceeds the maximum, not when it equals it. With a maximum
  // of 2 the checks at 0, 1 and 2 pass and the one at 3 stops, which gives 3 messages. The bound
  // of 10 ends the loop should the limit fail.
  while (!data->isMessageLimitReached() && shown < 10) {
    data->incrementMessageCount();
    ++shown;
  }
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Maximum message count reached for rule: ").back(),
            "Maximum message count reached for rule: " + std::string(kUUID) +
                "_*_*, beacon: Beacon (uuid:" + kUUID +
                ", major:1, minor:2, proximity:near, accuracy:1.00m, rssi:-60)");
  // One hour is 3600 seconds, and at exactly that age the old period still applies. At 3601 the
  // check begins a new one.
  advance(3600);
  EXPECT_TRUE(data->isMessageLimitReached());
  advance(1);
  EXPECT_FALSE(data->isMessageLimitReached());
  // The check itself set the count back to 0 when it found the period over; no separate reset was
  // called.
  EXPECT_EQ(config_->beaconsSettings()->messageDisplayCount(), 0);
}

// The name ends up in the test name and so has to be letters and digits; the rules must cover
// beacon (1, 2) with a period but no usable count.
struct PeriodWithoutCountCase {
  const char* name;
  json rules;
};

// Keeps GoogleTest from printing the struct as raw bytes, and has to live in the struct's
// namespace to be found.
void PrintTo(const PeriodWithoutCountCase& c, std::ostream* out) { *out << c.name; }

class PeriodWithoutCountTest : public BeaconsConfigTest,
                               public ::testing::WithParamInterface<PeriodWithoutCountCase> {};

// Counted like a count of 0: one message per period.
TEST_P(PeriodWithoutCountTest, LetsOneMessageThroughPerPeriod) {
  apply(GetParam().rules);
  // An earlier lookup of another beacon leaves its own count rule current in the store.
  (void)config_->getBeaconContentData(beacon(2, 1));
  int shown = 0;
  for (int second = 0; second < 10; ++second) {
    // A new content object each second, so the count and the period start have to come from the
    // store and not from the object.
    auto data = config_->getBeaconContentData(beacon(1, 2));
    if (!data->isMessageLimitReached()) {
      data->incrementMessageCount();
      ++shown;
    }
    advance(1);
  }
  // Ten seconds lie well inside the one-hour period. A maximum of 0 lets a message through while
  // the count is 0, then stops at 1.
  EXPECT_EQ(shown, 1);
  auto data = config_->getBeaconContentData(beacon(1, 2));
  EXPECT_EQ(data->maximumMessageCount(), 0);
  ASSERT_TRUE(data->periodStartRuleId());
  // With no count rule of its own, the count is kept under the rule that supplied the period, not
  // under whichever rule the lookup of the other beacon left current.
  EXPECT_EQ(data->messageCountRuleId(), data->periodStartRuleId());
  advance(3600);
  EXPECT_FALSE(data->isMessageLimitReached()) << "a new period lets the next one through";
}

// The second row is the one the earlier lookup is aimed at: beacon (2, 1) makes a rule with a
// count of 5 current, and beacon (1, 2) must not count against it. In the third, the text "many"
// is treated like a missing count.
INSTANTIATE_TEST_SUITE_P(
    Rows, PeriodWithoutCountTest,
    ::testing::Values(
        PeriodWithoutCountCase{"OneRule",
                               json::array({rule("message", "*", "*", {{"time_period", 1}})})},
        PeriodWithoutCountCase{
            "CountOnlyOnAnotherBeaconsRule",
            json::array({rule("message", "1", "*", {{"time_period", 1}}),
                         rule("message", "2", "*", {{"message_count", 5}, {"time_period", 1}})})},
        PeriodWithoutCountCase{
            "CountNotAnInteger",
            json::array({rule("message", "*", "*",
                              {{"time_period", 1}, {"message_count", "many"}})})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BeaconsConfigTest, TheDisplayCountStopsAtItsLargestValue) {
  apply(json::array({rule("message", "*", "*", {{"message_count", 3}, {"time_period", 1}})}));
  auto data = config_->getBeaconContentData(beacon(1, 2));
  EXPECT_FALSE(data->isMessageLimitReached());  // starts the period
  auto store = config_->beaconsSettings();
  // The store's count setter acts on the current rule, so the rule is selected first. It is
  // selected again before the read, which then does not depend on what the increment left current.
  store->setMessageCountRuleId(data->messageCountRuleId());
  store->setMessageDisplayCount(std::numeric_limits<std::int64_t>::max());
  // Adding one to the largest 64-bit value would overflow, which is undefined for signed numbers,
  // so the count has to stay put. It also stays above the maximum of 3, and the limit remains
  // reached.
  data->incrementMessageCount();
  store->setMessageCountRuleId(data->messageCountRuleId());
  EXPECT_EQ(store->messageDisplayCount(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(data->isMessageLimitReached());
}

TEST_F(BeaconsConfigTest, NumericMajorsAndMinorsAreBoundedLikeText) {
  struct Row {
    json major;
    json minor;
    bool builds;
  };
  // The range is 0 to 65535 for numbers and text alike. Fractions are refused, not rounded, and
  // 4294967296.0 is there because it would turn into 0 if cut to 16 or 32 bits.
  const std::vector<Row> rows = {
      {65535, "*", true}, {65536, "*", false},        {"65536", "*", false},
      {1, 65535, true},   {1, 65536, false},          {-1, "*", false},
      {1.5, "*", false},  {4294967296.0, "*", false}, {1e300, "*", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.major.dump() + " " + row.minor.dump());
    json r = rule("data", "1", "1");
    // The helper takes text only, so numbers are put in afterwards.
    r["major"] = row.major;
    r["minor"] = row.minor;
    EXPECT_EQ(config_->beaconRegionFromRule(r) != nullptr, row.builds);
  }
}

TEST_F(BeaconsConfigTest, WithoutAPeriodTheLimitIsNeverReached) {
  // With a period, a count of 0 would allow one message. Without one the count has no span to
  // apply to, so even repeated increments leave the limit unreached.
  apply(json::array({rule("message", "*", "*", {{"message_count", 0}})}));
  auto data = config_->getBeaconContentData(beacon(1, 2));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(data->isMessageLimitReached());
    data->incrementMessageCount();
  }
}

// The content data acts on its own beacon and rules even after later lookups changed what is
// current in the store.
TEST_F(BeaconsConfigTest, ContentDataKeepsItsOwnBeaconAndRules) {
  apply(json::array({rule("message", "1", "*", {{"message_count", 1}, {"time_period", 1}}),
                     rule("message", "2", "*", {{"message_count", 1}, {"time_period", 1}})}));
  auto first = config_->getBeaconContentData(beacon(1, 1));
  // This second lookup makes beacon (2, 1) and its rule current, so the calls on the first object
  // below would land on the wrong entries if they trusted the store's current state.
  auto second = config_->getBeaconContentData(beacon(2, 1));
  EXPECT_FALSE(first->isMessageLimitReached());
  first->incrementMessageCount();
  first->enableCoolOff();
  EXPECT_TRUE(first->isInCoolOff());
  EXPECT_FALSE(second->isInCoolOff());
  auto store = config_->beaconsSettings();
  // Reads both rules' counts through the store: the increment went to "_1_*", and "_2_*" stayed at
  // 0.
  store->setMessageCountRuleId(std::string(kUUID) + "_1_*");
  EXPECT_EQ(store->messageDisplayCount(), 1);
  store->setMessageCountRuleId(std::string(kUUID) + "_2_*");
  EXPECT_EQ(store->messageDisplayCount(), 0);
}

TEST_F(BeaconsConfigTest, NotifyAndHugeValuesAreReadSafely) {
  struct Row {
    json section;
    bool notify;
    std::int64_t coolOff;
  };
  // A notify value of 1 counts as true but text does not. Minutes lose their fraction before the
  // conversion, so 2.9 gives 2 and then 120 seconds, and 1e300 stops at the end of the 64-bit
  // range instead of overflowing.
  const std::vector<Row> rows = {
      {json::object(), false, 0},
      {{{"auto_beacon_notify", true}, {"cooloff_period_minutes", 2}}, true, 120},
      {{{"auto_beacon_notify", 1}, {"cooloff_period_minutes", 2.9}}, true, 120},
      {{{"auto_beacon_notify", "yes"}, {"cooloff_period_minutes", "5"}}, false, 0},
      {{{"cooloff_period_minutes", 1e300}}, false, std::numeric_limits<std::int64_t>::max()},
      {{{"cooloff_period_minutes", -1e300}}, false, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.section.dump());
    // These sections have no rules, so the answer is of no interest here; the call serves to store
    // the section that the next two lines read.
    config_->isBeaconsFound(row.section);
    EXPECT_EQ(config_->isNotify(), row.notify);
    EXPECT_EQ(config_->getBeaconContentData(beacon(1, 1))->coolOffPeriod(), row.coolOff);
  }
}

}  // namespace

namespace {

// Answers are handled on the HTTP client's queue while the main thread looks beacons up: every
// change made through a content data lands on its own rule.
class BeaconStoreThreadsTest : public BeaconsConfigTest {};

TEST_F(BeaconStoreThreadsTest, ConcurrentCountsLandOnTheirOwnRules) {
  // A maximum of 1000 is far above the 60 increments made for each rule, so a limit reported as
  // reached would point to a mixed-up count.
  apply(json::array({rule("message", "1", "*", {{"message_count", 1000}, {"time_period", 1}}),
                     rule("message", "2", "*", {{"message_count", 1000}, {"time_period", 1}})}));
  auto first = config_->getBeaconContentData(beacon(1, 1));
  auto second = config_->getBeaconContentData(beacon(2, 1));
  constexpr int kTimes = 60;
  // Captures by reference, which holds because the thread is joined before the locals go out of
  // scope.
  std::thread other([&] {
    for (int i = 0; i < kTimes; ++i) {
      EXPECT_FALSE(second->isMessageLimitReached());
      second->incrementMessageCount();
    }
  });
  for (int i = 0; i < kTimes; ++i) {
    EXPECT_FALSE(first->isMessageLimitReached());
    first->incrementMessageCount();
    // Alternates between majors 1 and 2, so the current rule in the store keeps changing while
    // both threads count.
    config_->getBeaconContentData(beacon(static_cast<std::uint16_t>(1 + i % 2), 7));
  }
  // The totals are read only after the other thread is done; before that they could still grow.
  other.join();
  auto store = config_->beaconsSettings();
  store->setMessageCountRuleId(std::string(kUUID) + "_1_*");
  // A lost update would leave fewer than 60 here, and an increment on the wrong rule would shift
  // one total up and the other down.
  EXPECT_EQ(store->messageDisplayCount(), kTimes);
  store->setMessageCountRuleId(std::string(kUUID) + "_2_*");
  EXPECT_EQ(store->messageDisplayCount(), kTimes);
}

// A new section stored on the main thread while content answers read it on another thread.
TEST_F(BeaconStoreThreadsTest, ASectionStoredWhileAnswersReadItIsReadWhole) {
  const json rules = json::array({rule("message", "*", "*", {{"alert_range", "any"}})});
  // Stored before the thread starts, so the first read already finds a section with notify set and
  // a period of one minute.
  apply(rules, {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 1}});
  auto data = config_->getBeaconContentData(beacon(1, 1));
  constexpr int kTimes = 60;
  std::thread answers([&] {
    for (int i = 0; i < kTimes; ++i) {
      EXPECT_TRUE(config_->isNotify());
      // Read once into a local, since a second call could see the next section. One or two minutes
      // give 60 or 120, and another value would mean a section seen half replaced.
      const auto period = data->coolOffPeriod();
      EXPECT_TRUE(period == 60 || period == 120) << period;
    }
  });
  for (int i = 0; i < kTimes; ++i) {
    // Switches between one and two minutes while the rules and the notify flag stay the same.
    apply(rules, {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 1 + i % 2}});
  }
  answers.join();
  // The last round has i = 59, and 1 + 59 % 2 is 2.
  EXPECT_EQ(config_->beaconsSettings()->serverConfigValue("cooloff_period_minutes"), json(2));
}

}  // namespace
