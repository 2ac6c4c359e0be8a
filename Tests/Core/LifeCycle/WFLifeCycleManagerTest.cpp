#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../../Facade/FacadeFixture.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Core/Wrenfeather+Internals.h"
#include "Platform/Application.h"
#include "Platform/NotificationCenter.h"

namespace {

const std::string kInvalidKeyName = "Missing / Invalid Project Key";

// The ERROR line and exception reason for a rejected key, `found` being the key as shown.
std::string invalidKeyMessage(const std::string& found) {
  // The message is compared character for character, so the runs of 34 and 33 spaces belong to it.
  // Building them from a count keeps the widths visible and out of reach of editors that trim or
  // reflow text.
  return "The Wrenfeather Project Key is missing or invalid - found key \"" + found + "\"." +
         std::string(34, ' ') +
         "Check that the 32 character Project Key is present in the Info.plist with key" +
         std::string(33, ' ') +
         "\"WF_App_Key\", or was set in the WFSDKOptions object at SDK initialisation.";
}

// The count is of units, not bytes: repeat(emoji, 15) yields 60 bytes, which are 30 UTF-16 units.
// Zero or negative times give an empty string.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

class LifeCycleTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    pointAtStandIn();
  }
  std::shared_ptr<WFLifeCycleManager> manager() { return WFFacadeInternals().lifeCycleManager(); }
  std::shared_ptr<WFSettings> settings() { return WFFacadeInternals().settings(); }
  // The DEBUG lines of the state handlers, in order.
  std::vector<std::string> handlerLines() {
    std::vector<std::string> out;
    for (const auto& line : logger_->messages(WFLogLevelDebug)) {
      if (line == kForeground || line == kBackground || line == kTerminated) out.push_back(line);
    }
    return out;
  }
  static constexpr const char* kForeground = "App Entering Foreground.";
  static constexpr const char* kBackground = "App Entering Background.";
  static constexpr const char* kTerminated = "App Terminated.";
};

}  // namespace

// Fixes two rules: a valid key has exactly 32 UTF-16 units, and a key in the options wins over the
// Info.plist even when it is unusable. The empty options key is rejected although a good plist key
// is there; a missing one (nullopt) falls through to the plist.
TEST_F(LifeCycleTest, ProjectKeyFromOptionsOrInfoPlist) {
  const std::string key32 = repeat("k", 32);
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four bytes
  struct Case {
    const char* what;
    bool withOptions;
    std::optional<std::string> optionsKey;
    std::optional<nlohmann::json> plistKey;  // nullopt: no "WF_App_Key" entry
    bool accepted;
    std::string shownKey;  // the key as the ERROR line shows it
  };
  // The non-ASCII rows tell UTF-16 units from other ways of counting. 15 emoji + "ab" is 15 x 2 +
  // 2 = 32 units in 62 bytes and passes; 31 letters + one emoji is 33 units though 32 code points
  // and fails; 16 x e-acute is 16 units though 32 bytes and fails.
  const std::vector<Case> cases = {
      {"options, 31 units", true, repeat("a", 31), key32, false, repeat("a", 31)},
      {"options, 32 units", true, repeat("b", 32), std::nullopt, true, ""},
      {"options, 33 units", true, repeat("c", 33), key32, false, repeat("c", 33)},
      {"options, empty", true, std::string(), key32, false, ""},
      {"options, 15 emoji + 2 (32 units)", true, repeat(emoji, 15) + "ab", std::nullopt, true, ""},
      {"options, 31 + emoji (32 code points)", true, repeat("d", 31) + emoji, key32, false,
       repeat("d", 31) + emoji},
      {"options, 16 x e-acute (32 bytes)", true, repeat("\xC3\xA9", 16), key32, false,
       repeat("\xC3\xA9", 16)},
      {"no options key, plist text", true, std::nullopt, key32, true, ""},
      {"no options key, plist number", true, std::nullopt, nlohmann::json(42), false, "42"},
      {"no options key, plist absent", true, std::nullopt, std::nullopt, false, "(null)"},
      {"no options, plist text", false, std::nullopt, key32, true, ""},
      {"no options, plist absent", false, std::nullopt, std::nullopt, false, "(null)"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bundle outlives one pass of the loop, so a row without a plist key has to remove the
    // entry. Otherwise the valid key of an earlier row would still be found and the "absent" rows
    // would be accepted.
    if (c.plistKey) {
      bundle()->setInfoValue("WF_App_Key", *c.plistKey);
    } else {
      bundle()->removeInfoValue("WF_App_Key");
    }
    // A marker value: a rejected start-up must leave the stored key alone, and without resetting
    // it here a key accepted in an earlier row could hide an unwanted write.
    settings()->setAppKey("previous-key");
    logger_->clear();

    // The exception is kept instead of being checked inside the catch, so that the log level is
    // verified for accepted and rejected keys alike.
    std::optional<WFException> raised;
    try {
      Wrenfeather::initialiseSDKWithApplication(
          app(), std::nullopt, c.withOptions ? optionsWithKey(c.optionsKey) : nullptr);
    } catch (const WFException& exception) {
      raised = exception;
    }

    // This holds for rejected keys too, so the level is set before the key is judged. That order
    // decides whether the ERROR line of a bad key is written at all: at DEBUG it is, at OFF it is
    // not.
    EXPECT_EQ(WFLog::sharedInstance()->logLevel(), c.withOptions ? WFLogLevelDebug : WFLogLevelOff);
    if (c.accepted) {
      EXPECT_FALSE(raised.has_value());
      // Reading the plist value as text is valid here because the accepted rows without an options
      // key carry a plist string; the number row is a rejected one.
      const std::string expected = c.optionsKey ? *c.optionsKey : c.plistKey->get<std::string>();
      EXPECT_EQ(Wrenfeather::appKey(), expected);
      EXPECT_TRUE(logger_->messages(WFLogLevelError).empty());
    } else {
      // A fatal check, since the next lines dereference the optional.
      ASSERT_TRUE(raised.has_value());
      EXPECT_EQ(raised->name(), kInvalidKeyName);
      EXPECT_EQ(raised->reason(), invalidKeyMessage(c.shownKey));
      EXPECT_EQ(Wrenfeather::appKey(), "previous-key");
      if (c.withOptions) {
        EXPECT_EQ(logger_->messages(WFLogLevelError),
                  std::vector<std::string>{invalidKeyMessage(c.shownKey)});
      } else {
        EXPECT_TRUE(logger_->lines().empty());  // level OFF: nothing written
      }
    }
  }
}

TEST_F(LifeCycleTest, RejectedKeyKeepsOptionsButAddsNoObserverAndKeepsPhash) {
  settings()->setPhash("kept");
  auto options = optionsWithKey(std::string("short"));
  EXPECT_THROW(
      Wrenfeather::initialiseSDKWithApplication(
          app(),
          nlohmann::json{{wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey,
                          {{"p", "new"}}}},
          options),
      WFException);
  EXPECT_EQ(manager()->options(), options);
  EXPECT_EQ(
      wrenfeather::platform::NotificationCenter::defaultCenter()->observerCount(manager().get()),
      0u);
  EXPECT_EQ(settings()->phash(), "kept");
  app()->becomeActive();
  settle();
  EXPECT_TRUE(sessionPaths().empty());
}

TEST_F(LifeCycleTest, StartUpTwiceObservesOnceAndLoadsTheConfigurationTwice) {
  startUp();
  startUp();
  settle();

  auto center = wrenfeather::platform::NotificationCenter::defaultCenter();
  for (const char* name : {wrenfeather::platform::kApplicationDidBecomeActiveNotification,
                           wrenfeather::platform::kApplicationDidEnterBackgroundNotification,
                           wrenfeather::platform::kApplicationWillTerminateNotification,
                           wrenfeather::platform::kApplicationWillEnterForegroundNotification}) {
    EXPECT_EQ(center->observerCount(manager().get(), name), 1u) << name;
  }
  EXPECT_EQ(center->observerCount(manager().get()), 4u);
  EXPECT_EQ(pathsStartingWith(kConfigPrefix).size(), 2u);

  // One handler per notification: one becoming-active, one session start.
  app()->becomeActive();
  settle();
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});
}

// The phash of the launching notification, and the start-up's INFO lines in their order.
TEST_F(LifeCycleTest, LaunchOptionsPhashAndStartUpLines) {
  const char* remote = wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey;
  const char* local = wrenfeather::platform::kApplicationLaunchOptionsLocalNotificationKey;
  enum Via { kNone, kRemote, kLocal };  // which "App launched via" line is written
  struct Case {
    const char* what;
    std::optional<nlohmann::json> launchOptions;
    Via via;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"no launch options", std::nullopt, kNone, std::nullopt},
      {"remote, text phash", nlohmann::json{{remote, {{"aps", {{"alert", "hi"}}}, {"p", "R1"}}}},
       kRemote, "R1"},
      {"remote, number phash", nlohmann::json{{remote, {{"p", 12345}}}}, kRemote, std::nullopt},
      {"remote, no phash", nlohmann::json{{remote, {{"aps", {{"alert", "hi"}}}}}}, kRemote,
       std::nullopt},
      {"local, text phash", nlohmann::json{{local, {{"userInfo", {{"p", "L1"}}}}}}, kLocal, "L1"},
      {"local, phash outside userInfo", nlohmann::json{{local, {{"p", "L2"}}}}, kLocal,
       std::nullopt},
      {"remote and local",
       nlohmann::json{{remote, {{"p", "R2"}}}, {local, {{"userInfo", {{"p", "L3"}}}}}}, kRemote,
       "R2"},
      {"remote without phash beats local",
       nlohmann::json{{remote, {{"x", 1}}}, {local, {{"userInfo", {{"p", "L4"}}}}}}, kRemote,
       std::nullopt},
      {"remote payload not an object", nlohmann::json{{remote, "text"}}, kRemote, std::nullopt},
      {"launch options not an object", nlohmann::json::array({1, 2}), kNone, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings()->setPhash("stale");
    settle();  // the previous case's configuration answer logs too
    logger_->clear();
    startUp(c.launchOptions);
    EXPECT_EQ(settings()->phash(), c.stored);

    std::vector<std::string> expected = {
        std::string("Wrenfeather SDK initialised with app key: ") + kValidKey,
        "launchOptions: " + wf_description(c.launchOptions.value_or(nullptr))};
    if (c.via == kRemote) {
      expected.push_back("App launched via remote notification: " +
                         wf_description(c.launchOptions->at(remote)));
    } else if (c.via == kLocal) {
      expected.push_back("App launched via local notification: " +
                         wf_description(c.launchOptions->at(local)));
    }
    if (c.stored) {
      expected.push_back(
          "App was launched via an Wrenfeather notification. Storing notification phash: " +
          *c.stored);
    }
    // The start-up writes its lines before it asks for the configuration, whose answer logs
    // later.
    auto info = logger_->messages(WFLogLevelInfo);
    info.resize(std::min(info.size(), expected.size()));
    EXPECT_EQ(info, expected);
  }
}

TEST_F(LifeCycleTest, StartUpAsksForRemoteNotificationsOnTheMainQueue) {
  startUp();
  // Still zero directly after the start-up: the request is queued, not made inline. It runs once
  // pump() lets the main queue work, and the off-main-thread count confirms where.
  EXPECT_EQ(app()->registerForRemoteNotificationsCount(), 0u);
  pump();
  EXPECT_EQ(app()->registerForRemoteNotificationsCount(), 1u);
  EXPECT_EQ(app()->minimumBackgroundFetchInterval(), 86400.0);
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);
}

TEST_F(LifeCycleTest, ConfigurationUnavailableLogsTheError) {
  standIn_.script("GET", "/config/.*", answer(500, ""));
  startUp();
  settle();
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] { return !logger_->messages(WFLogLevelError).empty(); }));
  const std::string expected =
      "SDK cannot launch permission service or location service: the" + std::string(24, ' ') +
      "SDK config could not be retrieved from Wrenfeather and there is no" + std::string(24, ' ') +
      "cached config to fall back on. Check device connectivity.";
  const auto errors = logger_->messages(WFLogLevelError);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), expected), 1);
}

// Start-up during launch (inactive): the first becoming-active is counted; a return from a mere
// resignation is not; a return from the background is.
TEST_F(LifeCycleTest, CountedBecomingActiveVersusReturnFromResignation) {
  startUp();
  settle();
  EXPECT_TRUE(sessionPaths().empty());

  // From here two becoming-active notifications arrive but one session starts: the resignation in
  // between does not take the application out of the foreground, so the second one finds it there
  // already.
  app()->becomeActive();
  settle();
  app()->resignActive();
  app()->becomeActive();
  settle();
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});

  // Raised by hand so that its clearing is visible; entering the background has to lower it again
  // along with ending the session.
  settings()->setForceGeoConfigUpdate(true);
  app()->enterBackground();
  settle();
  EXPECT_FALSE(manager()->isAppInForeground());
  EXPECT_FALSE(settings()->forceGeoConfigUpdate());
  app()->becomeActive();  // from the background: will enter foreground, then did become active
  settle();
  EXPECT_EQ(sessionPaths(), (std::vector<std::string>{kSessionStart, kSessionEnd, kSessionStart}));
  // The uncounted becoming-active writes its DEBUG line all the same.
  EXPECT_EQ(handlerLines(),
            (std::vector<std::string>{kForeground, kForeground, kBackground, kForeground}));
}

// Start-up while the application is already active starts the session and counts the
// application as in the foreground, so a return from a resignation starts no second session.
TEST_F(LifeCycleTest, StartUpWhileActiveCountsTheApplicationAsInTheForeground) {
  app()->setState(wrenfeather::platform::ApplicationState::Active);
  startUp();
  settle();
  EXPECT_TRUE(manager()->isAppInForeground());
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});

  app()->resignActive();
  app()->becomeActive();
  settle();
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});

  app()->enterBackground();
  settle();
  EXPECT_EQ(sessionPaths(), (std::vector<std::string>{kSessionStart, kSessionEnd}));
}

TEST_F(LifeCycleTest, EveryBecomingActiveClearsTheNotificationOpenFlag) {
  startUp();
  auto facade = Wrenfeather::sharedInstance();
  facade->internals().setIsNotificationOpen(true);
  app()->becomeActive();
  EXPECT_FALSE(facade->internals().isNotificationOpen());
  settle();
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});

  // A return from resignation is not counted, but it is the return the flag was raised for: the
  // flag is cleared there too, so it cannot suppress a later counted return.
  facade->internals().setIsNotificationOpen(true);
  app()->resignActive();
  app()->becomeActive();
  EXPECT_FALSE(facade->internals().isNotificationOpen());
  settle();
  EXPECT_EQ(sessionPaths(), std::vector<std::string>{kSessionStart});
}

// Termination lowers the geo flag in either state but ends a session only from the foreground. In
// the first half the background has already sent the end, so terminating adds no path; in the
// second half it sends the end itself.
TEST_F(LifeCycleTest, TerminationEndsTheSessionUnlessInTheBackground) {
  startUp();
  app()->becomeActive();
  settle();
  app()->enterBackground();
  settle();
  settings()->setForceGeoConfigUpdate(true);
  app()->terminate();  // in the background: the session already ended
  settle();
  EXPECT_FALSE(settings()->forceGeoConfigUpdate());
  EXPECT_EQ(sessionPaths(), (std::vector<std::string>{kSessionStart, kSessionEnd}));

  // The simulated application can be used again after terminate(), which lets one test cover both
  // states. This activation comes from the background and is counted, giving the second session
  // start.
  app()->becomeActive();
  settle();
  settings()->setForceGeoConfigUpdate(true);
  app()->terminate();  // active: ends the session
  settle();
  EXPECT_FALSE(settings()->forceGeoConfigUpdate());
  EXPECT_FALSE(manager()->isAppInForeground());
  EXPECT_EQ(sessionPaths(),
            (std::vector<std::string>{kSessionStart, kSessionEnd, kSessionStart, kSessionEnd}));
  // The terminated line appears twice although just one termination sent a session end, so the
  // handler runs and logs in the background as well.
  EXPECT_EQ(handlerLines(), (std::vector<std::string>{kForeground, kBackground, kTerminated,
                                                      kForeground, kTerminated}));
}
