#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Core/Wrenfeather+Internals.h"
#include "FacadeFixture.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Interstitial/WFInterstitialPlacement.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Modules/Tracking/WFTagType.h"
#include "Platform/Application.h"
#include "Platform/NotificationCenter.h"
#include "Platform/OperationQueue.h"
#include "Platform/Simulated/SimApplication.h"
#include "Platform/ViewController.h"

namespace {

using ::testing::IsEmpty;
using ::testing::Not;

// Start-up returns before its steps with effects (the inbox and location services, the
// remote-notification registration, the configuration request, the first session); what a caller
// sees at once stays in the call, and a call that needs those steps runs them first.
class StartUpOrderTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    pointAtStandIn();
  }

  // The request lines of the library's log, in its own order ("RQST0001 GET <url>").
  std::vector<std::string> requestLines() const {
    WFLog::sharedInstance()->flush();
    return logger_->messages(WFLogLevelDebug, "RQST");
  }

  static bool isConfigurationLine(const std::string& line) {
    return line.rfind("RQST0001 GET ", 0) == 0 && line.find(kConfigPrefix) != std::string::npos;
  }
};

TEST_F(StartUpOrderTest, StartUpKeepsWhatACallerSeesAndSendsNothingBeforeThePump) {
  Wrenfeather::initialiseSDKWithApplication(
      app(),
      nlohmann::json{{wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey,
                      {{"p", "launch-phash"}}}},
      optionsWithKey(std::string(kValidKey)));

  // Seen at once: the key, the launch phash, the observers.
  EXPECT_EQ(Wrenfeather::appKey(), std::string(kValidKey));
  EXPECT_EQ(Wrenfeather::phash(), "launch-phash");
  EXPECT_EQ(wrenfeather::platform::NotificationCenter::defaultCenter()->observerCount(
                WFFacadeInternals().lifeCycleManager().get()),
            4u);
  // Held back until the host pumps: no request has gone out.
  EXPECT_TRUE(WFFacadeInternals().startUpWork()->pending());
  EXPECT_THAT(requestLines(), IsEmpty());
  EXPECT_TRUE(standIn_.requests().empty());

  settle();
  EXPECT_FALSE(WFFacadeInternals().startUpWork()->pending());
  const auto lines = requestLines();
  ASSERT_THAT(lines, Not(IsEmpty()));
  EXPECT_TRUE(isConfigurationLine(lines.front())) << lines.front();
  EXPECT_EQ(pathsStartingWith(kConfigPrefix).size(), 1u);
  EXPECT_EQ(app()->registerForRemoteNotificationsCount(), 1u);
}

// A call made at once, before the host has pumped, runs the held-back steps first: its service
// is there, and its request follows the configuration request.
struct AtOnceCall {
  const char* name;
  std::function<void(bool& answered)> call;
  const char* path;  // in the request the call sends; empty: the call sends none of its own
  friend void PrintTo(const AtOnceCall& row, std::ostream* out) { *out << row.name; }
};

const AtOnceCall kAtOnceCalls[] = {
    {"Event",
     [](bool& answered) {
       Wrenfeather::registerEventWithType("tapped", "button");
       answered = true;
     },
     "/0.8/register_app_event"},
    {"Tag",
     [](bool& answered) {
       Wrenfeather::setTag("colour", "teal", WFTagTypeString,
                           [&answered](wrenfeather::platform::ErrorPtr) { answered = true; });
     },
     "/api/apps/"},
    {"Inbox",
     [](bool& answered) {
       Wrenfeather::getInboxMessagesWithCompletionHandler(
           [&answered](std::vector<std::shared_ptr<WFInboxMessage>>, long) { answered = true; });
     },
     ""},
    {"DeepLink",
     [](bool& answered) {
       (void)Wrenfeather::openWrenfeatherDeepLink(std::string("https://example.com/not-ours"));
       answered = true;
     },
     ""},
    {"GetTag",
     [](bool& answered) {
       Wrenfeather::getTag(
           "colour", [&answered](std::optional<std::string>, wrenfeather::platform::ErrorPtr) {
             answered = true;
           });
     },
     "/api/apps/"},
    {"DeleteTags",
     [](bool& answered) {
       Wrenfeather::deleteAllTagsWithCompletionHandler(
           [&answered](wrenfeather::platform::ErrorPtr) { answered = true; });
     },
     "/api/apps/"},
    {"TrackingId",
     [](bool& answered) {
       Wrenfeather::setTrackingId(std::string("tracked-at-once"));
       // The new id is there as the call returns.
       answered = Wrenfeather::trackingId() == "tracked-at-once";
     },
     "/0.8/session/tracking_id"},
    {"Interstitial",
     [](bool& answered) {
       Wrenfeather::presentInterstitialWithPlacement(
           WFInterstitialPlacementFeedback,
           std::make_shared<wrenfeather::platform::ViewController>(), false,
           [&answered](bool, wrenfeather::platform::ErrorPtr) { answered = true; });
     },
     ""},
    {"Permission",
     [](bool& answered) {
       Wrenfeather::askForPermission(WFPermissionLocationWhenInUse);
       // Queued until the configuration has loaded.
       answered = WFFacadeInternals().permissionService()->queue()->operationCount() == 1;
     },
     ""},
};

class StartUpAtOnceTest : public StartUpOrderTest,
                          public ::testing::WithParamInterface<AtOnceCall> {};

TEST_P(StartUpAtOnceTest, WaitsForTheHeldBackStepsAndFollowsTheConfiguration) {
  const AtOnceCall& row = GetParam();
  startUp();
  bool answered = false;
  row.call(answered);
  EXPECT_FALSE(WFFacadeInternals().startUpWork()->pending()) << "the call ran them";
  EXPECT_NE(WFFacadeInternals().inboxService(), nullptr);
  EXPECT_NE(WFFacadeInternals().locationService(), nullptr);
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] { return answered && app()->outstandingBackgroundTasks() == 0; }, 15.0));

  const auto lines = requestLines();
  ASSERT_THAT(lines, Not(IsEmpty()));
  EXPECT_TRUE(isConfigurationLine(lines.front())) << lines.front();
  if (*row.path != '\0') {
    bool found = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      found = found || lines[i].find(row.path) != std::string::npos;
    }
    EXPECT_TRUE(found) << "no request to " << row.path << " after the configuration request";
  }
  EXPECT_EQ(pathsStartingWith(kConfigPrefix).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Calls, StartUpAtOnceTest, ::testing::ValuesIn(kAtOnceCalls),
                         [](const ::testing::TestParamInfo<AtOnceCall>& info) {
                           return std::string(info.param.name);
                         });

// Becoming active before the host pumps: the handler is already there, runs the held-back steps
// first, and the one session it starts goes after the configuration request.
TEST_F(StartUpOrderTest, ABecomingActiveBeforeThePumpIsNotMissed) {
  app()->setState(wrenfeather::platform::ApplicationState::Inactive);
  startUp();
  app()->becomeActive();
  EXPECT_FALSE(WFFacadeInternals().startUpWork()->pending());
  settle();

  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});
  const auto lines = requestLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(isConfigurationLine(lines.front())) << lines.front();
}

// Started while active: the first session is one of the held-back steps and follows the
// configuration request; a becoming-active before the pump starts no second one.
TEST_F(StartUpOrderTest, StartedWhileActiveTheFirstSessionFollowsTheConfiguration) {
  app()->setState(wrenfeather::platform::ApplicationState::Active);
  startUp();
  EXPECT_TRUE(standIn_.requests().empty());
  app()->becomeActive();  // already active: posts nothing
  settle();

  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});
  const auto lines = requestLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(isConfigurationLine(lines.front())) << lines.front();
}

// A state change right after start-up, before the host pumps, reaches the notification services
// as it would have had they been there from the start: handled at once, before any held-back
// request, and once; after the held-back work has run, once again per change.
struct EarlyStateChange {
  const char* name;
  wrenfeather::platform::ApplicationState initial;
  std::function<void(wrenfeather::platform::SimApplication&)> change;
  std::function<void(wrenfeather::platform::SimApplication&)> changeAgain;
  const char* line;    // the service's DEBUG line for the change
  bool handledAtOnce;  // false: the service acts after a delay
  bool othersWait;     // no lifecycle handler runs the rest of the held-back work
  friend void PrintTo(const EarlyStateChange& row, std::ostream* out) { *out << row.name; }
};

const EarlyStateChange kEarlyStateChanges[] = {
    {"ResignActive", wrenfeather::platform::ApplicationState::Active,
     [](wrenfeather::platform::SimApplication& app) { app.resignActive(); },
     [](wrenfeather::platform::SimApplication& app) {
       app.becomeActive();
       app.resignActive();
     },
     "Local notification: app moving to background", true, true},
    {"Terminate", wrenfeather::platform::ApplicationState::Active,
     [](wrenfeather::platform::SimApplication& app) { app.terminate(); },
     [](wrenfeather::platform::SimApplication& app) { app.terminate(); },
     "Local notification: app terminating", true, false},
    {"EnterForeground", wrenfeather::platform::ApplicationState::Background,
     [](wrenfeather::platform::SimApplication& app) { app.enterForeground(); },
     [](wrenfeather::platform::SimApplication& app) {
       app.enterBackground();
       app.enterForeground();
     },
     "Register device triggered by NSNotification: ", false, false},
};

class EarlyStateChangeTest : public StartUpOrderTest,
                             public ::testing::WithParamInterface<EarlyStateChange> {
 protected:
  // The index of the first DEBUG line starting with `prefix`, or the number of lines.
  std::size_t firstLine(const std::string& prefix) const {
    WFLog::sharedInstance()->flush();
    const auto lines = logger_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].level == WFLogLevelDebug && lines[i].message.rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
  }
  std::size_t count(const std::string& prefix) const {
    WFLog::sharedInstance()->flush();
    return logger_->messages(WFLogLevelDebug, prefix).size();
  }
};

TEST_P(EarlyStateChangeTest, ReachesTheNotificationServicesOnce) {
  const EarlyStateChange& row = GetParam();
  app()->setState(row.initial);
  startUp();
  row.change(*app());
  if (row.handledAtOnce) EXPECT_EQ(count(row.line), 1u) << "handled in the post";
  if (row.othersWait) {
    EXPECT_THAT(requestLines(), IsEmpty()) << "the held-back requests still wait for the pump";
    EXPECT_TRUE(WFFacadeInternals().startUpWork()->pending());
  }
  settle();
  advance(1.0);
  settle();
  EXPECT_EQ(count(row.line), 1u);
  if (row.handledAtOnce) EXPECT_LT(firstLine(row.line), firstLine("RQST"));

  row.changeAgain(*app());
  advance(1.0);
  settle();
  EXPECT_EQ(count(row.line), 2u) << "once per change after the held-back work";
}

INSTANTIATE_TEST_SUITE_P(Changes, EarlyStateChangeTest, ::testing::ValuesIn(kEarlyStateChanges),
                         [](const ::testing::TestParamInfo<EarlyStateChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
