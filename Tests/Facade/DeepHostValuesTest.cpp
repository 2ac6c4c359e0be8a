// Values a host builds reach the library through the facade; one nested far deeper than any
// answer may be is refused at the door, before anything copies, describes or encodes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Categories/NSDictionary+WFJSON.h"
#include "FacadeFixture.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Wrenfeather.h"

namespace {

constexpr const char* kRefused = "The dictionary is not a valid JSON object!";

// An object holding `levels` arrays one inside the other, built without recursion (a copy of
// it would recurse once per level).
nlohmann::json deepValue(std::size_t levels) {
  nlohmann::json value = nlohmann::json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  nlohmann::json holder = nlohmann::json::object();
  holder["deep"] = std::move(value);
  return holder;
}

class DeepHostValuesTest : public FacadeFixture {
 protected:
  std::size_t refusals() const { return logger_->messages(WFLogLevelError, kRefused).size(); }

  // The largest request body the service has received.
  std::size_t largestBody() const {
    std::size_t largest = 0;
    for (const auto& request : standIn_.requests()) {
      largest = std::max(largest, request.body.size());
    }
    return largest;
  }
};

TEST_F(DeepHostValuesTest, EveryEntryPointRefusesAValueNestedPastTheLimit) {
  pointAtStandIn();
  startUp();
  settle();
  constexpr std::size_t kLevels = 100'000;
  using Completion = std::function<void(wrenfeather::platform::ErrorPtr)>;
  struct Case {
    const char* name;
    // Sends a deep value; `done` is the callback when the entry point takes one, else empty.
    std::function<void(Completion done)> send;
    bool hasCallback;
  };
  const std::vector<Case> cases = {
      {"event with data",
       [](Completion) { Wrenfeather::registerEventWithType("deep", deepValue(kLevels)); }, false},
      {"event with data and phash",
       [](Completion) { Wrenfeather::registerEventWithType("deep", deepValue(kLevels), "p"); },
       false},
      {"set a tag",
       [](Completion done) {
         Wrenfeather::setTag("colour", deepValue(kLevels), WFTagTypeString, std::move(done));
       },
       true},
      {"batch of tags",
       [](Completion done) { Wrenfeather::batchSetTags(deepValue(kLevels), std::move(done)); },
       true},
      {"remote notification",
       [this](Completion) {
         Wrenfeather::applicationDidReceiveRemoteNotification(app(), deepValue(kLevels));
       },
       false},
      {"local notification received",
       [this](Completion) {
         wrenfeather::platform::LocalNotification notification;
         notification.userInfo = deepValue(kLevels);
         Wrenfeather::applicationDidReceiveLocalNotification(app(), notification);
       },
       false},
      {"local notification cancelled",
       [](Completion) {
         wrenfeather::platform::LocalNotification notification;
         notification.userInfo = deepValue(kLevels);
         Wrenfeather::cancelPendingLocalNotification(notification);
       },
       false},
      {"local notification scheduled",
       [](Completion) {
         EXPECT_EQ(Wrenfeather::scheduleLocalNotification("text", 1, "campaign", std::nullopt,
                                                          deepValue(kLevels), std::nullopt),
                   std::nullopt);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn_.clearRequests();
    logger_->clear();
    bool called = false;
    wrenfeather::platform::ErrorPtr error;
    c.send([&](wrenfeather::platform::ErrorPtr given) {
      EXPECT_TRUE(wrenfeather::platform::Dispatch::isMainThread());
      called = true;
      error = std::move(given);
    });
    settle();
    if (c.hasCallback) {
      ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return called; }));
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, wrenfeather::platform::kCocoaErrorDomain);
      EXPECT_EQ(error->code, wrenfeather::platform::kPropertyListReadCorruptError);
      EXPECT_EQ(error->description, wf_nestedTooDeepError()->description);
    }
    EXPECT_EQ(refusals(), 1u);
    EXPECT_TRUE(standIn_.requests().empty());
  }
}

// Data that fits in a body within the limit goes out whole; data past the limit is refused at
// the door as a deep one is. (Data of exactly the limit fills a body one level past it, which
// the body encoder refuses as before.)
TEST_F(DeepHostValuesTest, TheBoundaryIsTheEncodersBoundary) {
  pointAtStandIn();
  startUp();
  settle();
  struct Case {
    std::size_t levels;  // of the event data, its holder object included
    bool sent;
  };
  for (const Case c : {Case{511, true}, Case{513, false}}) {
    SCOPED_TRACE(c.levels);
    standIn_.clearRequests();
    logger_->clear();
    Wrenfeather::registerEventWithType("edge", deepValue(c.levels - 1));
    settle();
    EXPECT_EQ(requestsTo(kEventPath).size(), c.sent ? 1u : 0u);
    EXPECT_EQ(refusals(), c.sent ? 0u : 1u);
  }
}

// Launch options too deep to use are dropped and logged; the start-up goes on without them (the
// phash of the push inside them is not taken either).
TEST_F(DeepHostValuesTest, DeepLaunchOptionsAreDroppedAndStartUpGoesOn) {
  pointAtStandIn();
  nlohmann::json push = deepValue(100'000);
  push["p"] = "launch-phash";
  nlohmann::json options = nlohmann::json::object();
  options[wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey] = std::move(push);
  startUp(std::move(options));
  app()->becomeActive();
  settle();
  EXPECT_EQ(refusals(), 1u);
  const auto starts = requestsTo(kSessionStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(decodeFormPayload(starts[0].body).value("phash", "(none)"), "");
  EXPECT_LT(largestBody(), 100'000u);
}

}  // namespace
