#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/WFException.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Platform/Dispatch.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"
#include "Platform/UserNotificationCenter.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"
#include "Wrenfeather.h"

namespace {

class NotificationFacadeTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    standIn_.start();
    // Made current before a test touches the facade, so the settings given to centre_ are the ones
    // the facade reports.
    wrenfeather::platform::UserNotificationCenter::setCurrent(centre_);
    log_ = RecordingLogger::install();
  }
  void TearDown() override {
    settle();
    // The inbox's schema check, queued when the instance was made, must not outlive the test.
    if (facadeMade_) WFFacadeInternals().inboxService()->backgroundQueue()->barrier();
    standIn_.stop();
    PlatformFixture::TearDown();
  }
  void settle() {
    // Work finished in one round can queue more for the next: the centre's answer may start a
    // request, and that request's answer then needs the main queue. A round that waits ten seconds
    // in vain marks the test as failed but does not stop it.
    for (int i = 0; i < 3; ++i) {
      centre_->callbackQueue()->barrier();
      EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil(
          [this] { return app()->outstandingBackgroundTasks() == 0; }, 10.0));
      pump();
    }
  }
  // Finds the first line whose message matches exactly. A message that was not logged yields the
  // number of lines, which is greater than any real index.
  std::size_t indexOf(const std::string& message) const {
    const auto lines = log_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message == message) return i;
    }
    return lines.size();
  }

  void pointAtStandIn() {
    Wrenfeather::setURLs(std::make_shared<StandInURLs>(standIn_));
    facadeMade_ = true;
  }

  // TearDown() reaches for the facade's internals only when this is set; the test that expects an
  // exception leaves it false.
  bool facadeMade_ = false;
  ServiceStandIn standIn_;
  std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> centre_ =
      std::make_shared<wrenfeather::platform::SimUserNotificationCenter>();
  std::shared_ptr<RecordingLogger> log_;
};

TEST_F(NotificationFacadeTest, BackgroundFetchWithoutAHandlerRaisesBeforeAnything) {
  try {
    Wrenfeather::applicationPerformFetchWithCompletionHandler(app(), nullptr);
    FAIL() << "no exception";
  } catch (const WFException& exception) {
    EXPECT_EQ(exception.name(), "Background fetch completion handler is nil");
    // The two runs of 47 spaces belong to the message, so the comparison covers them too.
    EXPECT_EQ(exception.reason(),
              "The background fetch completion handler cannot be nil." + std::string(47, ' ') +
                  "Ensure that a valid completionHandler block is passed to the" +
                  std::string(47, ' ') + "Wrenfeather.performFetchWithCompletionHandler() method.");
  }
  // The next test shows that a fetch starts by logging its trigger, so an empty log proves the
  // null check comes before that.
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(NotificationFacadeTest, BackgroundFetchLogsThenAsksTheService) {
  pointAtStandIn();
  std::optional<wrenfeather::platform::BackgroundFetchResult> result;
  Wrenfeather::applicationPerformFetchWithCompletionHandler(
      app(), [&](wrenfeather::platform::BackgroundFetchResult r) {
        EXPECT_TRUE(wrenfeather::platform::Dispatch::mainQueue()->isCurrent());
        result = r;
      });
  settle();
  // No token is stored, so the check ends without a registration and reports no data. The optional
  // is empty until the handler runs, so a handler that was not called fails here as well.
  EXPECT_EQ(result, wrenfeather::platform::BackgroundFetchResult::NoData);
  const auto fetchLine =
      indexOf("Register device triggered by Wrenfeather.performFetchWithCompletionHandler()");
  const auto warnLine = indexOf("No device token found - skipping device token registration");
  EXPECT_LT(fetchLine, warnLine);
  // indexOf() gives size() for a missing line; together with the comparison above, this proves
  // that both lines were logged.
  EXPECT_LT(warnLine, log_->lines().size());
}

TEST_F(NotificationFacadeTest, TokenRegistrationSettingsAndUnregistrationThroughTheFacade) {
  pointAtStandIn();
  const auto& internals = WFFacadeInternals();
  // One adapter and one push service for everyone that uses them.
  ASSERT_NE(internals.remoteNotificationService(), nullptr);
  EXPECT_EQ(internals.remoteNotificationService()->wfUserNotificationCentre(),
            internals.wfUserNotificationCentre());
  EXPECT_EQ(internals.sessionService()->remoteNotificationService().lock(),
            internals.remoteNotificationService());

  // The outer optional tells "not called yet" from "called with a null error", which means
  // success.
  std::optional<wrenfeather::platform::ErrorPtr> registered;
  Wrenfeather::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
      app(), {0x0f, 0xa0}, [&](wrenfeather::platform::ErrorPtr error) { registered = error; });
  settle();
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, nullptr);
  EXPECT_LT(indexOf("Register device triggered manually"), indexOf("Register device token: 0fa0"));
  EXPECT_EQ(Wrenfeather::deviceToken(), (std::vector<std::uint8_t>{0x0f, 0xa0}));

  wrenfeather::platform::UserNotificationSettingsValues values;
  // The value 2 reads as authorised for the status and as enabled for the lock screen.
  // Authorisation plus one visible place is enough for willNotificationsBeVisible().
  values.authorizationStatus = 2;
  values.lockScreenSetting = 2;
  centre_->setSettings(values);
  std::optional<WFUserNotificationSettings> settings;
  Wrenfeather::getNotificationSettingsWithCompletionHandler([&](WFUserNotificationSettings s) {
    EXPECT_TRUE(wrenfeather::platform::Dispatch::mainQueue()->isCurrent());
    settings = s;
  });
  settle();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->willNotificationsBeVisible());

  std::optional<bool> unregistered;
  Wrenfeather::unregisterFromRemoteNotificationsWithCompletionHandler(
      [&](bool ok, wrenfeather::platform::ErrorPtr) { unregistered = ok; });
  settle();
  EXPECT_EQ(unregistered, true);
  EXPECT_EQ(Wrenfeather::deviceToken(), std::nullopt);

  // Registration and unregistration post to the same path; reading the settings in between sends
  // nothing.
  const auto requests = standIn_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/device");
  EXPECT_EQ(requests[1].path, "/v1/device");
}

TEST_F(NotificationFacadeTest, APushThatOpensTheApplicationRaisesTheFlagAndStoresItsPhash) {
  pointAtStandIn();
  // Inactive is the state in which a push counts as having opened the application. The results are
  // read without settle(), so they must be in place when the call returns.
  app()->setState(wrenfeather::platform::ApplicationState::Inactive);
  Wrenfeather::applicationDidReceiveRemoteNotification(
      app(), {{"aps", {{"alert", "Hello"}}}, {"p", "ph-open"}});
  EXPECT_EQ(Wrenfeather::phash(), "ph-open");
  EXPECT_TRUE(WFFacadeInternals().isNotificationOpen());
}

}  // namespace
