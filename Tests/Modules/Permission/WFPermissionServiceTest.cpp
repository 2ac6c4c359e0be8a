#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Modules/Notification/WFUserNotificationSettings.h"
#include "PermissionFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Request = wrenfeather::platform::SimLocationManager::AuthorizationRequest;
using Status = wrenfeather::platform::AuthorizationStatus;

class PermissionServiceTest : public PermissionFixture {
 protected:
  std::vector<Request> locationRequests() {
    auto manager = std::dynamic_pointer_cast<wrenfeather::platform::SimLocationManager>(
        service()->locationManager());
    return manager ? manager->authorizationRequests() : std::vector<Request>{};
  }
  bool anyLineContains(WFLogLevel level, const std::string& text) {
    for (const auto& line : logger_->messages(level)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Nothing is asked before start; afterwards the prompts run in the order queued, the
// provisional request (when configured) before them all.
TEST_F(PermissionServiceTest, PromptsQueuedBeforeStartRunInOrderAfterIt) {
  Wrenfeather::askForPermission(WFPermissionNotification);
  Wrenfeather::askForPermission(WFPermissionLocationWhenInUse);
  Wrenfeather::askForPermission(static_cast<WFPermission>(3));  // ignored
  drain();
  EXPECT_THAT(center_->authorizationRequests(), IsEmpty());
  EXPECT_THAT(locationRequests(), IsEmpty());
  EXPECT_EQ(service()->queue()->operationCount(), 2u);

  startWith({{"notification", {{"provisional_authorisation", 1}}}});
  drain();
  EXPECT_THAT(center_->authorizationRequests(), ElementsAre(15u | 64u, 15u));
  EXPECT_THAT(locationRequests(), ElementsAre(Request::WhenInUse));
  EXPECT_TRUE(anyLineContains(WFLogLevelDebug, "Starting permission service"));
}

// Start may run twice: nothing runs twice and nothing queued is dropped.
TEST_F(PermissionServiceTest, ASecondStartResumesNothingTwiceAndDropsNothing) {
  startWith(nlohmann::json::object());
  Wrenfeather::askForPermission(WFPermissionLocationAlways);
  drain();
  startWith(nlohmann::json::object());
  Wrenfeather::askForPermission(WFPermissionLocationAlways);
  drain();
  EXPECT_THAT(locationRequests(), ElementsAre(Request::Always, Request::Always));
}

// The options as the notification centre sees them (the newest platform passes all of them).
TEST_F(PermissionServiceTest, AuthorisationOptionsFollowTheSettingsScreenFlagAndProvisional) {
  struct Row {
    bool providesAppNotificationSettings;
    bool provisional;
    std::uint64_t expected;
  };
  for (const Row& row :
       {Row{false, false, 15}, Row{true, false, 47}, Row{false, true, 79}, Row{true, true, 111}}) {
    startWith(nlohmann::json::object(), row.providesAppNotificationSettings);
    bool done = false;
    service()->requestNotificationAuthorisationWithProvisionalAuth(row.provisional,
                                                                   [&] { done = true; });
    center_->callbackQueue()->barrier();
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return done; }));
    EXPECT_EQ(center_->authorizationRequests().back(), row.expected)
        << row.providesAppNotificationSettings << " " << row.provisional;
  }
}

// A denied or granted answer registers the settings; a failure is logged.
TEST_F(PermissionServiceTest, AnAuthorisationAnswerIsLoggedAndRegistersTheSettings) {
  startWith(nlohmann::json::object());
  center_->setAuthorizationAnswer(true);
  Wrenfeather::askForPermission(WFPermissionNotification);
  drain();
  EXPECT_TRUE(anyLineContains(
      WFLogLevelDebug,
      "Register device triggered by "
      "WFPermissionService.requestNotificationAuthorisationWithProvisionalAuth(0)"));

  logger_->clear();
  center_->setAuthorizationAnswer(false,
                                  wrenfeather::platform::Error::make("test", 7, "no centre"));
  Wrenfeather::askForPermission(WFPermissionNotification);
  drain();
  EXPECT_THAT(logger_->messages(WFLogLevelError),
              Contains("Error occurred when requesting notification authorisation: no centre"));
}

// Before platform version 10 the answer is only "prompted": the settings are stored as nine -1
// fields, so the next settings check registers them.
TEST_F(PermissionServiceTest, APromptedAnswerStoresUnknownSettings) {
  device()->setSystemVersion("9.0");
  startWith(nlohmann::json::object());
  Wrenfeather::askForPermission(WFPermissionNotification);
  drain();
  EXPECT_THAT(logger_->messages(WFLogLevelInfo),
              Contains("User has seen the notification authorisation system prompt"));
  auto stored = WFFacadeInternals().settings()->notificationSettings();
  ASSERT_TRUE(stored.has_value());
  const auto unknown = WFNotificationSettingUnknown;
  EXPECT_EQ(*stored, WFUserNotificationSettings::settingsWithAuthorisation(
                         WFAuthorisationStatusPrompted, unknown, unknown, unknown, unknown, unknown,
                         unknown, unknown, WFAlertStyleUnknown));
  EXPECT_THAT(center_->authorizationRequests(), IsEmpty()) << "the old framework was asked";
}

// The soft opt-in interval: refused strictly below it (with the WARN line, nothing fetched, no
// system prompt), shown at it; 0 and negative intervals never refuse; a stored time ahead of the
// clock counts as now.
TEST_F(PermissionServiceTest, SoftOptInsAreShownAtMostOncePerInterval) {
  struct Row {
    long interval;
    double secondsSinceLast;
    bool shown;
  };
  for (const Row& row : {Row{100, 100.0, true}, Row{100, 99.5, false}, Row{0, 0.0, true},
                         Row{-5, 0.0, true}, Row{100, -1e9, false}}) {
    startWith({{"reprompt_interval", row.interval}});
    const double now = clock()->now();
    WFFacadeInternals().settings()->setLastPermissionInterstitial(now - row.secondsSinceLast);
    standIn_.clearRequests();
    logger_->clear();

    Wrenfeather::askForPermission(WFPermissionLocationWhenInUse, controller_);
    drain();
    SCOPED_TRACE(testing::Message() << row.interval << " " << row.secondsSinceLast);
    EXPECT_EQ(interstitialPlacements().size(), row.shown ? 1u : 0u);
    EXPECT_THAT(locationRequests(), IsEmpty()) << "no system prompt after a soft opt-in";
    if (row.shown) {
      EXPECT_EQ(interstitialPlacements().front(), "Location%20Prompt");
      EXPECT_EQ(WFFacadeInternals().settings()->lastPermissionInterstitial(), now);
    } else {
      std::string indent = "\n" + std::string(18, ' ');
      EXPECT_THAT(logger_->messages(WFLogLevelWarn),
                  ElementsAre(HasSubstr("Soft opt-in will not be displayed because one was "
                                        "displayed too recently." +
                                        indent + "Placement: Location Prompt" + indent +
                                        "Permission: 2" + indent + "reprompt_interval: 100" +
                                        indent + "Last Soft Opt-in displayed ")));
      // A time ahead of the clock is replaced by now: at most one interval is lost.
      EXPECT_LE(WFFacadeInternals().settings()->lastPermissionInterstitial(), now);
    }
  }
}

// An interstitial that fails with an error falls back to the system prompt, queued after what
// was already waiting; the time is stored all the same.
TEST_F(PermissionServiceTest, AFailedSoftOptInFallsBackToTheSystemPrompt) {
  startWith({{"reprompt_interval", 0}});
  standIn_.script("POST", ".*/interstitial/.*", answer(500, ""));
  Wrenfeather::askForPermission(WFPermissionLocationAlways, controller_);
  Wrenfeather::askForPermission(WFPermissionLocationWhenInUse);
  drain();
  EXPECT_THAT(locationRequests(), ElementsAre(Request::WhenInUse, Request::Always));
  EXPECT_EQ(WFFacadeInternals().settings()->lastPermissionInterstitial(), clock()->now());

  // No controller at all: refused by the interstitial service, then the system prompt.
  Wrenfeather::askForPermission(WFPermissionLocationWhenInUse, nullptr);
  drain();
  EXPECT_THAT(locationRequests(),
              ElementsAre(Request::WhenInUse, Request::Always, Request::WhenInUse));
  EXPECT_THAT(interstitialPlacements(), ElementsAre("Location%20Prompt"))
      << "the refused one fetched nothing";

  // Content that cannot be presented (no key window) is an error too.
  standIn_.script(
      "POST", ".*/interstitial/.*",
      answer(200, R"({"message":{"phash":"p1","messagecontent":"%7B%22html%22%3A%22hi%22%7D"}})"));
  app()->setKeyWindowRootViewController(nullptr);
  Wrenfeather::askForPermission(WFPermissionLocationAlways, controller_);
  drain();
  EXPECT_THAT(locationRequests(), ElementsAre(Request::WhenInUse, Request::Always,
                                              Request::WhenInUse, Request::Always));
}

// Stands in for the notification centre and notes, when a notification request arrives, how many
// location requests the platform had seen by then: the order in which both reached the platform.
class OrderingCentre final : public wrenfeather::platform::UserNotificationCenter {
 public:
  OrderingCentre(std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> inner,
                 std::function<std::size_t()> locationCount)
      : inner_(std::move(inner)), locationCount_(std::move(locationCount)) {}

  void requestAuthorization(
      std::uint64_t options,
      std::function<void(bool, wrenfeather::platform::ErrorPtr)> completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      catchUpLocked();
      order_ += 'N';
    }
    inner_->requestAuthorization(options, std::move(completion));
  }
  void getNotificationSettings(
      std::function<void(wrenfeather::platform::UserNotificationSettingsValues)> completion)
      override {
    inner_->getNotificationSettings(std::move(completion));
  }
  void getNotificationCategories(
      std::function<void(std::vector<wrenfeather::platform::NotificationCategory>)> completion)
      override {
    inner_->getNotificationCategories(std::move(completion));
  }
  void setNotificationCategories(
      std::vector<wrenfeather::platform::NotificationCategory> categories) override {
    inner_->setNotificationCategories(std::move(categories));
  }

  // "L" for a location request, "N" for a notification request, in platform order; then starts
  // afresh.
  std::string takeOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    catchUpLocked();
    return std::exchange(order_, std::string());
  }

 private:
  void catchUpLocked() {
    const std::size_t seen = locationCount_();
    order_.append(seen - locations_, 'L');
    locations_ = seen;
  }

  std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> inner_;
  std::function<std::size_t()> locationCount_;
  std::mutex mutex_;
  std::string order_;
  std::size_t locations_ = 0;
};

// Prompts reach the platform in the order asked: a location prompt is asked for on the main
// queue before the next prompt starts, and a soft opt-in holds the queue until its interstitial
// answered, so a failure's fallback prompt comes right behind what was already waiting.
TEST_F(PermissionServiceTest, PromptsReachThePlatformInTheOrderAsked) {
  auto ordering =
      std::make_shared<OrderingCentre>(center_, [this] { return locationRequests().size(); });
  wrenfeather::platform::UserNotificationCenter::setCurrent(ordering);
  standIn_.script("POST", ".*/interstitial/.*", answer(500, ""));
  startWith({{"reprompt_interval", 0}});
  ordering->takeOrder();

  using Ask = std::function<void()>;
  const Ask location = [] { Wrenfeather::askForPermission(WFPermissionLocationAlways); };
  const Ask notification = [] { Wrenfeather::askForPermission(WFPermissionNotification); };
  const Ask softLocation = [this] {
    Wrenfeather::askForPermission(WFPermissionLocationWhenInUse, controller_);
  };
  const Ask softNotification = [this] {
    Wrenfeather::askForPermission(WFPermissionNotification, controller_);
  };
  struct Row {
    const char* name;
    std::vector<Ask> asks;
    const char* order;
  };
  const Row rows[] = {
      {"location, notification", {location, notification}, "LN"},
      {"notification, location", {notification, location}, "NL"},
      {"location twice, notification", {location, location, notification}, "LLN"},
      {"location, failing soft notification", {location, softNotification}, "LN"},
      {"failing soft location, notification", {softLocation, notification}, "NL"},
      {"failing soft notification, location", {softNotification, location}, "LN"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& ask : row.asks) ask();
    drain();
    EXPECT_EQ(ordering->takeOrder(), row.order);
  }
  wrenfeather::platform::UserNotificationCenter::setCurrent(center_);
}

TEST_F(PermissionServiceTest, LocationSoftOptInPlacementFollowsThePlatformStatus) {
  struct Row {
    WFPermission permission;
    Status status;
    const char* placement;  // nullptr: nothing shown
  };
  const Row rows[] = {
      {WFPermissionLocationAlways, Status::NotDetermined, "Location%20Prompt"},
      {WFPermissionLocationAlways, Status::Denied, "Location%20Settings"},
      {WFPermissionLocationAlways, Status::AuthorizedWhenInUse, "Location%20Settings"},
      {WFPermissionLocationAlways, Status::Restricted, nullptr},
      {WFPermissionLocationAlways, Status::AuthorizedAlways, nullptr},
      {WFPermissionLocationWhenInUse, Status::NotDetermined, "Location%20Prompt"},
      {WFPermissionLocationWhenInUse, Status::Denied, "Location%20Settings"},
      {WFPermissionLocationWhenInUse, Status::AuthorizedWhenInUse, nullptr},
      {WFPermissionLocationWhenInUse, Status::AuthorizedAlways, nullptr},
      {WFPermissionLocationWhenInUse, Status::Restricted, nullptr},
  };
  startWith({{"reprompt_interval", 0}});
  for (const Row& row : rows) {
    wrenfeather::platform::SimLocationManager::setAuthorizationStatus(row.status);
    standIn_.clearRequests();
    Wrenfeather::askForPermission(row.permission, controller_);
    drain();
    SCOPED_TRACE(testing::Message() << row.permission << " " << static_cast<int>(row.status));
    if (row.placement) {
      EXPECT_THAT(interstitialPlacements(), ElementsAre(row.placement));
    } else {
      EXPECT_THAT(interstitialPlacements(), IsEmpty());
    }
  }
}

// The notification soft opt-in reads the settings on the main queue and holds the queue until
// then; authorised shows nothing and the queue moves on.
TEST_F(PermissionServiceTest, NotificationSoftOptInPlacementFollowsTheSettings) {
  struct Row {
    long status;
    const char* placement;
  };
  startWith({{"reprompt_interval", 0}});
  for (const Row& row : {Row{0, "Notification%20Prompt"}, Row{1, "Notification%20Settings"},
                         Row{2, nullptr}, Row{3, "Notification%20Provisional%20Upgrade"}}) {
    setNotificationStatus(row.status);
    standIn_.clearRequests();
    Wrenfeather::askForPermission(WFPermissionNotification, controller_);
    Wrenfeather::askForPermission(WFPermissionLocationWhenInUse);
    drain();
    SCOPED_TRACE(row.status);
    if (row.placement) {
      EXPECT_THAT(interstitialPlacements(), ElementsAre(row.placement));
    } else {
      EXPECT_THAT(interstitialPlacements(), IsEmpty());
    }
  }
  EXPECT_EQ(locationRequests().size(), 4u) << "the queue moved on after each soft opt-in";
}

}  // namespace
