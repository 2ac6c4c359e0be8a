/*
 * Checks the simulated application's state changes, its background tasks and the shared instance.
 * The state tests run from a table: an observer records each notification with the state at that
 * moment, and the record is compared with the expected list. The background task tests follow a
 * task from beginning to end or expiry, where expiry handlers are only queued and need a pump of
 * the main queue to run. Counters on the application reveal wrong use, such as ending a task
 * twice.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Simulated/SimApplication.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

using State = ApplicationState;

const char* const kActive = kApplicationDidBecomeActiveNotification;
const char* const kResign = kApplicationWillResignActiveNotification;
const char* const kBackground = kApplicationDidEnterBackgroundNotification;
const char* const kForeground = kApplicationWillEnterForegroundNotification;
const char* const kTerminate = kApplicationWillTerminateNotification;

enum class Step { BecomeActive, ResignActive, EnterBackground, EnterForeground, Terminate };

// Pairs a notification with the state seen while it was delivered, so the tests can tell whether
// the state changed before or after posting.
struct Posted {
  std::string name;
  State stateWhenPosted;
  bool operator==(const Posted&) const = default;
};

// Lets GoogleTest print a readable name and state number when two lists differ, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << p.name << "@" << static_cast<long>(p.stateWhenPosted);
}

// A row gives a starting state, the steps to take, the notifications expected in order and the
// final state. An empty list means the steps must post nothing.
struct TransitionCase {
  const char* name;
  State start;
  std::vector<Step> steps;
  std::vector<Posted> posted;
  State end;
};

void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }

class ApplicationStateTest : public PlatformFixture,
                             public ::testing::WithParamInterface<TransitionCase> {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    for (const char* name : {kActive, kResign, kBackground, kForeground, kTerminate}) {
      // The fixture's address is the observer key, so one removeObserver() call in TearDown()
      // drops these registrations.
      NotificationCenter::defaultCenter()->addObserver(this, name, [this](const Notification& n) {
        EXPECT_EQ(n.sender, app().get());
        // The state is asked for inside the callback, not after the step. Going from active to
        // background passes through inactive, and that would no longer be visible once the step
        // returns.
        posted_.push_back({n.name, app()->applicationState()});
      });
    }
  }
  void TearDown() override {
    // Must happen while the fixture still exists, because the callbacks hold its address and the
    // default center outlives the test.
    NotificationCenter::defaultCenter()->removeObserver(this);
    PlatformFixture::TearDown();
  }
  std::vector<Posted> posted_;
};

TEST_P(ApplicationStateTest, PostsThePlatformNotificationsInOrder) {
  const auto& c = GetParam();
  // Puts the application in the starting state without a transition, so the record holds only what
  // the steps post.
  app()->setState(c.start);
  EXPECT_TRUE(posted_.empty()) << "setting the state posts nothing";
  for (const Step step : c.steps) {
    switch (step) {
      case Step::BecomeActive:
        app()->becomeActive();
        break;
      case Step::ResignActive:
        app()->resignActive();
        break;
      case Step::EnterBackground:
        app()->enterBackground();
        break;
      case Step::EnterForeground:
        app()->enterForeground();
        break;
      case Step::Terminate:
        app()->terminate();
        break;
    }
  }
  EXPECT_EQ(posted_, c.posted);
  EXPECT_EQ(app()->applicationState(), c.end);
}

// In "FullCycle", activation posts active. Entering the background then posts resign while
// inactive, followed by background. Activating again posts foreground while inactive, followed by
// active. Three steps thus give five notifications. Steps that do not apply, such as entering the
// background twice, post nothing and keep the state.
INSTANTIATE_TEST_SUITE_P(
    Transitions, ApplicationStateTest,
    ::testing::Values(
        TransitionCase{"LaunchBecomesActive",
                       State::Inactive,
                       {Step::BecomeActive},
                       {{kActive, State::Active}},
                       State::Active},
        TransitionCase{"ActiveStaysActive", State::Active, {Step::BecomeActive}, {}, State::Active},
        TransitionCase{"ResignFromActive",
                       State::Active,
                       {Step::ResignActive},
                       {{kResign, State::Inactive}},
                       State::Inactive},
        TransitionCase{
            "ResignWhenNotActive", State::Inactive, {Step::ResignActive}, {}, State::Inactive},
        TransitionCase{"BackgroundFromActiveResignsFirst",
                       State::Active,
                       {Step::EnterBackground},
                       {{kResign, State::Inactive}, {kBackground, State::Background}},
                       State::Background},
        TransitionCase{"BackgroundFromInactive",
                       State::Inactive,
                       {Step::EnterBackground},
                       {{kBackground, State::Background}},
                       State::Background},
        TransitionCase{
            "BackgroundTwice", State::Background, {Step::EnterBackground}, {}, State::Background},
        TransitionCase{"ActiveFromBackgroundEntersForegroundFirst",
                       State::Background,
                       {Step::BecomeActive},
                       {{kForeground, State::Inactive}, {kActive, State::Active}},
                       State::Active},
        TransitionCase{"ForegroundOnlyFromBackground",
                       State::Active,
                       {Step::EnterForeground},
                       {},
                       State::Active},
        TransitionCase{"ForegroundThenActive",
                       State::Background,
                       {Step::EnterForeground, Step::BecomeActive},
                       {{kForeground, State::Inactive}, {kActive, State::Active}},
                       State::Active},
        TransitionCase{"FullCycle",
                       State::Inactive,
                       {Step::BecomeActive, Step::EnterBackground, Step::BecomeActive},
                       {{kActive, State::Active},
                        {kResign, State::Inactive},
                        {kBackground, State::Background},
                        {kForeground, State::Inactive},
                        {kActive, State::Active}},
                       State::Active},
        TransitionCase{"TerminateKeepsTheState",
                       State::Background,
                       {Step::Terminate},
                       {{kTerminate, State::Background}},
                       State::Background}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationSharedTest, IsASimulatedApplicationUntilReplaced) {
  Application::setShared(nullptr);  // null brings the default back
  const auto shared = Application::shared();
  ASSERT_NE(std::dynamic_pointer_cast<SimApplication>(shared), nullptr);
  EXPECT_EQ(shared->applicationState(), State::Inactive);
  // A second call must return the same instance, not a fresh default each time.
  EXPECT_EQ(Application::shared(), shared);
}

using ApplicationTest = PlatformFixture;

TEST_F(ApplicationTest, FixtureInstallsAnInactiveSharedApplication) {
  EXPECT_EQ(app()->applicationState(), State::Inactive);
  EXPECT_EQ(Application::shared(), app());
}

// Identifiers start at 1 and go up by one. Ending a task twice, ending the invalid identifier and
// ending 99 are three misuses; none of them raises the ended count, which stays at 1, or touches
// "second".
TEST_F(ApplicationTest, BackgroundTasksGetIncreasingIdentifiersAndEachEndsOnce) {
  const auto first = app()->beginBackgroundTask("first", [] {});
  const auto second = app()->beginBackgroundTask("second", {});
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(app()->outstandingBackgroundTaskNames(), (std::vector<std::string>{"first", "second"}));

  app()->endBackgroundTask(first);
  EXPECT_EQ(app()->misuseCount(), 0u);
  app()->endBackgroundTask(first);  // twice
  app()->endBackgroundTask(kBackgroundTaskInvalid);
  app()->endBackgroundTask(99);  // never begun
  EXPECT_EQ(app()->misuseCount(), 3u);
  EXPECT_EQ(app()->beganCount(), 2u);
  EXPECT_EQ(app()->endedCount(), 1u);
  EXPECT_EQ(app()->outstandingBackgroundTaskNames(), std::vector<std::string>{"second"});
}

TEST_F(ApplicationTest, ExpiryRunsEachHandlerOnceOnTheMainQueue) {
  std::vector<std::string> expired;
  // Declared before the tasks begin, because the handlers capture them by reference and the
  // identifier is known only once beginBackgroundTask() returns. The handlers run later, in
  // pump(), when both are set.
  BackgroundTaskIdentifier a = 0;
  BackgroundTaskIdentifier b = 0;
  a = app()->beginBackgroundTask("a", [&] {
    EXPECT_TRUE(Dispatch::isMainThread());
    expired.push_back("a");
    app()->endBackgroundTask(a);
  });
  b = app()->beginBackgroundTask("b", [&] {
    expired.push_back("b");
    app()->endBackgroundTask(b);
  });
  const auto endedEarly = app()->beginBackgroundTask("early", [&] { expired.push_back("early"); });

  app()->expireBackgroundTasks();
  app()->expireBackgroundTasks();  // already expiring: not queued again
  // Ended after its expiry was requested but before the queue ran, so its handler must be skipped.
  app()->endBackgroundTask(endedEarly);
  EXPECT_TRUE(expired.empty()) << "handlers wait for the main queue";

  pump();
  EXPECT_EQ(expired, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app()->outstandingBackgroundTasks(), 0u);
  EXPECT_EQ(app()->misuseCount(), 0u);
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);

  // Both tasks ended in their handlers, so a further expiry finds nothing to run.
  app()->expireBackgroundTasks();
  pump();
  EXPECT_EQ(expired.size(), 2u) << "nothing outstanding, nothing expires";
}

// A handler that does not end its task and a task with no handler count alike: both are recorded
// and both stay outstanding.
TEST_F(ApplicationTest, ExpiryThatDoesNotEndItsTaskIsRecorded) {
  app()->beginBackgroundTask("forgetful", [] {});
  app()->beginBackgroundTask("no handler", {});
  app()->expireBackgroundTasks();
  pump();
  EXPECT_EQ(app()->expiredNotEndedCount(), 2u);
  EXPECT_EQ(app()->outstandingBackgroundTasks(), 2u);
}

TEST_F(ApplicationTest, ExpiryQueuedForAnApplicationThatIsGoneDoesNothing) {
  bool ran = false;
  {
    // The only owner goes away at the end of the block, with the expiry still queued. The queued
    // work must neither keep the application alive nor use it afterwards, so the handler never
    // runs.
    auto shortLived = std::make_shared<SimApplication>();
    shortLived->beginBackgroundTask("t", [&] { ran = true; });
    shortLived->expireBackgroundTasks();
  }
  pump();
  EXPECT_FALSE(ran);
}

TEST_F(ApplicationTest, RecordsPlatformRequestsAndCallsOffTheMainThread) {
  // No interval until one is set, which keeps "never asked" apart from an interval of zero.
  EXPECT_EQ(app()->minimumBackgroundFetchInterval(), std::nullopt);
  app()->registerForRemoteNotifications();
  app()->setMinimumBackgroundFetchInterval(3600);
  EXPECT_EQ(app()->registerForRemoteNotificationsCount(), 1u);
  EXPECT_EQ(app()->minimumBackgroundFetchInterval(), 3600.0);
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);

  // The same request from another thread adds to the off-main count, which the calls above left at
  // zero.
  std::thread([this] { app()->registerForRemoteNotifications(); }).join();
  EXPECT_EQ(app()->offMainThreadCallCount(), 1u);
}

}  // namespace
}  // namespace wrenfeather::platform
