/*
 * Exercises the remote notification service from a call or platform event down to the request on
 * the wire. The service asks the adapter for the current settings, compares them with those stored
 * at the last successful registration, and posts the token when they differ; the answer decides
 * what is stored. Tests arrange settings_ and the simulated centre, run an operation inside
 * registrations(), then inspect the recorded requests, the stored values and the log. Stored
 * values and platform settings must be in place before the operation runs, because the check
 * compares the two. Received pushes are tested last and involve no request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../Tracking/TrackingFixture.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS12Plus.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS10Plus.h"
#include "Modules/Notification/WFDeviceTokenHelper.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"

namespace {

using json = nlohmann::json;
using S = WFUserNotificationSettings;
using Fetch = wrenfeather::platform::BackgroundFetchResult;

// The leading zero byte and the low nibble of 0x10 show up if a text form drops zeros: the right
// text is 00ab10.
const std::vector<std::uint8_t> kToken = {0x00, 0xab, 0x10};

// The service over real settings, HTTP client and builders wired to the stand-in, with the
// UserNotifications adapter over the simulated centre.
class RemoteNotificationServiceTest : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    refresh_ = std::make_shared<WFBackgroundRefreshHelper>(app());
    adapter_ = std::make_shared<WFUserNotificationCentre_iOS10Plus>(
        centre_, app(), std::make_shared<WFAuthorisationHelper_iOS12Plus>(), refresh_, settings_);
    // The service works on the same settings_, refresh_ and notificationOpen_ objects that the
    // fixture holds, so a test can arrange its state and read the outcome without going through
    // it.
    service_ = std::make_shared<WFRemoteNotificationService>(
        settings_, wrenfeather::platform::NotificationCenter::defaultCenter(), app(), urlSession_,
        urlBuilder_, payloadBuilder_, adapter_, refresh_, notificationOpen_);
    // The starting point is authorised with everything enabled. Storing settingsFor(2) therefore
    // means "unchanged", and storing settingsFor(1) means "changed".
    setPlatformSettings(2);
  }
  void TearDown() override {
    // Callbacks still queued run while the service exists. It is then released before the base
    // fixture is torn down, which also ends its observation of the platform's notifications.
    settle();
    service_.reset();
    TrackingFixture::TearDown();
  }

  // Every platform value `v`, authorisation 2.
  void setPlatformSettings(long v) {
    wrenfeather::platform::UserNotificationSettingsValues values;
    // Authorisation stays at 2 whatever v is, so going from v = 2 to v = 1 turns the settings from
    // enabled to disabled while notifications remain authorised.
    values.authorizationStatus = 2;
    values.soundSetting = values.badgeSetting = values.alertSetting = v;
    values.notificationCenterSetting = values.lockScreenSetting = values.carPlaySetting = v;
    // The alert style has its own scale: 1 is a banner and 2 an alert, where the settings above
    // read the same numbers as disabled and enabled.
    values.alertStyle = v;
    centre_->setSettings(values);
  }
  // What the adapter answers for those values (background refresh available).
  static S settingsFor(long v) {
    // The fifth argument below is silent push. It stays enabled for any v because it follows
    // background refresh, not the centre's values.
    const auto s = WFNotificationSetting(v);
    return S(WFAuthorisationStatusAuthorised, s, s, s, WFNotificationSettingEnabled, s, s, s,
             WFAlertStyle(v));
  }

  // Pumps, waiting for the centre's answers and the HTTP client, until the main queue is idle.
  void drain() {
    // A single round is not enough: the centre's answer may start a request, and the completion
    // runs only after that request has been answered.
    for (int i = 0; i < 3; ++i) {
      centre_->callbackQueue()->barrier();
      settle();
    }
  }

  // Runs the operation, waits until its effects have died down and returns the requests it caused.
  // These are not only device registrations: a tracking-id change sends a request of its own, so
  // tests that involve one look at the path.
  std::vector<RecordedRequest> registrations(const std::function<void()>& operation) {
    return requestsAfter([&] {
      operation();
      drain();
    });
  }

  std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> centre_ =
      std::make_shared<wrenfeather::platform::SimUserNotificationCenter>();
  std::shared_ptr<WFBackgroundRefreshHelper> refresh_;
  std::shared_ptr<WFUserNotificationCentre_iOS10Plus> adapter_;
  std::shared_ptr<WFNotificationOpenFlag> notificationOpen_ =
      std::make_shared<WFNotificationOpenFlag>();
  std::shared_ptr<WFRemoteNotificationService> service_;
};

TEST_F(RemoteNotificationServiceTest, RegistrationBodyOnTheWire) {
  // Stored before the registration so that the body has a phash to carry.
  settings_->setPhash("ph-open");
  std::optional<wrenfeather::platform::ErrorPtr> result;
  bool onMain = false;
  const auto sent = registrations([&] {
    service_->registerDeviceTokenData(kToken, [&](wrenfeather::platform::ErrorPtr error) {
      // Recorded here and checked at the end, because the completion runs later, while
      // registrations() drains the queues.
      onMain = wrenfeather::platform::Dispatch::mainQueue()->isCurrent();
      result = error;
    });
  });

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/device");
  const json body = jsonBody(sent[0]);
  // value() with an empty default turns a missing key into a failed comparison instead of an
  // exception.
  EXPECT_EQ(body.value("devicetoken", ""), "00ab10");
  EXPECT_EQ(body.value("platform", ""), "iOS");
  EXPECT_EQ(body.value("type", ""), "register");
  EXPECT_EQ(body.value("appkey", ""), kAppKey);
  EXPECT_EQ(body.value("trackingid", ""), settings_->trackingId());
  EXPECT_EQ(body.value("phash", ""), "ph-open");
  EXPECT_FALSE(body.contains("app_key"));
  EXPECT_FALSE(body.contains("device"));
  EXPECT_FALSE(body.contains("deviceData"));
  // The settings travel in dictionary form under the platform name "ios", and are the ones the
  // centre holds now, not stored ones: nothing was stored before this call.
  EXPECT_EQ(body["notification_settings.v2"], (json{{"ios", settingsFor(2).toDictionary()}}));

  ASSERT_TRUE(result);
  EXPECT_EQ(*result, nullptr);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(settings_->deviceToken(), kToken);
  // Storing the settings marks them as registered; later checks compare against this value. The
  // failure test below shows that a refused request leaves them alone.
  EXPECT_EQ(settings_->notificationSettings(), settingsFor(2));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Register device token: 00ab10"));
}

TEST_F(RemoteNotificationServiceTest, FailedRegistrationKeepsTheTokenAndTheOldSettings) {
  // These differ from the platform's settingsFor(2), so settings wrongly stored after the failure
  // would be noticed.
  settings_->setNotificationSettings(settingsFor(1));
  standIn_.script("POST", "/v1/device", answer(500, "{}"));
  wrenfeather::platform::ErrorPtr seen;
  registrations([&] {
    service_->registerDeviceTokenData(kToken, [&](wrenfeather::platform::ErrorPtr e) { seen = e; });
  });
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->code, 500);
  EXPECT_TRUE(log_->has(WFLogLevelError, "Device token registration failed!"));
  // The token is kept although the service refused it, while the settings stay as they were. That
  // mismatch between stored and current settings is what triggers the next attempt.
  EXPECT_EQ(settings_->deviceToken(), kToken);
  EXPECT_EQ(settings_->notificationSettings(), settingsFor(1));

  // So the next return to the foreground registers again.
  standIn_.clearScripts();
  const auto again = registrations([&] {
    app()->setState(wrenfeather::platform::ApplicationState::Background);
    app()->enterForeground();
    // The check runs one second after the return to the foreground, so the clock has to move
    // before a request can appear.
    advance(1.0);
  });
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(settings_->notificationSettings(), settingsFor(2));
}

// Takes each row through both entry points, the completion handler and the background fetch, which
// share one decision but report it differently. The platform stays at settingsFor(2) throughout,
// so only the row's token, stored settings and answer status vary.
TEST_F(RemoteNotificationServiceTest, SettingsCheckTable) {
  struct Row {
    const char* name;
    bool token;
    std::optional<long> stored;  // registered settings, as platform values
    int status;                  // of the registration answer
    // Kept apart from registered because a refused request is sent without registering anything.
    bool sends;
    bool registered;
    bool error;
    // Nothing sent gives NoData, a successful registration NewData, and a refused one Failed.
    Fetch fetch;
    const char* line;
  };
  // The first row also has unchanged settings, yet it expects the line about the missing token:
  // the token is looked at before the settings. Settings that were never stored count as changed.
  const Row rows[] = {
      {"no token", false, 2, 200, false, false, false, Fetch::NoData,
       "No device token found - skipping device token registration"},
      {"unchanged", true, 2, 200, false, false, false, Fetch::NoData,
       "User notification settings are unchanged. No further work required"},
      {"none stored", true, std::nullopt, 200, true, true, false, Fetch::NewData,
       "User notification settings have changed - registering new settings"},
      {"changed", true, 1, 200, true, true, false, Fetch::NewData,
       "User notification settings have changed - registering new settings"},
      {"changed, refused", true, 1, 503, true, false, true, Fetch::Failed,
       "Device token registration failed!"},
  };
  for (const auto& row : rows) {
    for (const bool fetch : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (fetch ? " (fetch)" : ""));
      // A fresh log for each pass, so that a line from an earlier pass cannot satisfy the check at
      // the end.
      log_ = RecordingLogger::install();
      // Both stored values are set again on each pass, because a successful registration in the
      // pass before has overwritten the settings.
      settings_->setDeviceToken(row.token ? std::optional(kToken) : std::nullopt);
      settings_->setNotificationSettings(row.stored ? std::optional(settingsFor(*row.stored))
                                                    : std::nullopt);
      standIn_.script("POST", "/v1/device", answer(row.status, "{}"));

      // Both stay empty until the matching callback runs, so the comparisons below also fail if it
      // is never called.
      std::optional<std::pair<bool, bool>> completion;
      std::optional<Fetch> fetched;
      const auto sent = registrations([&] {
        if (fetch) {
          service_->registerDeviceTokenIfNotificationSettingsChangedForBackgroundFetch(
              [&](Fetch result) { fetched = result; });
        } else {
          service_->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(
              [&](bool registered, wrenfeather::platform::ErrorPtr error) {
                EXPECT_TRUE(wrenfeather::platform::Dispatch::mainQueue()->isCurrent());
                completion = std::make_pair(registered, error != nullptr);
              });
        }
      });
      EXPECT_EQ(sent.size(), row.sends ? 1u : 0u);
      if (fetch) {
        EXPECT_EQ(fetched, row.fetch);
      } else {
        EXPECT_EQ(completion, std::make_pair(row.registered, row.error));
      }
      // After a success the stored settings are the platform's; otherwise they are what the row
      // began with. "changed" goes from settingsFor(1) to settingsFor(2), while "changed, refused"
      // stays at settingsFor(1).
      EXPECT_EQ(settings_->notificationSettings(),
                row.registered
                    ? std::optional(settingsFor(2))
                    : (row.stored ? std::optional(settingsFor(*row.stored)) : std::nullopt));
      // The order of the tests matters: the refused row also has sends set, so error is looked at
      // first. What remains sent nothing, and is a debug line with a token and a warning without
      // one.
      EXPECT_TRUE(log_->has(row.error   ? WFLogLevelError
                            : row.sends ? WFLogLevelInfo
                            : row.token ? WFLogLevelDebug
                                        : WFLogLevelWarn,
                            row.line));
    }
  }
}

TEST_F(RemoteNotificationServiceTest, StoredEmptyTokenCountsAsNone) {
  // The optional holds a value here, but one of zero length. Both registration and unregistration
  // must treat it like a missing token and send nothing.
  settings_->setDeviceToken(std::vector<std::uint8_t>());
  std::optional<bool> unregistered;
  const auto sent = registrations([&] {
    // A null completion is allowed: the check still runs and logs its warning.
    service_->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(nullptr);
    service_->unregisterDeviceWithCompletionHandler(
        [&](bool ok, wrenfeather::platform::ErrorPtr) { unregistered = ok; });
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(unregistered, false);
  EXPECT_TRUE(
      log_->has(WFLogLevelWarn, "No device token found - skipping device token registration"));
}

TEST_F(RemoteNotificationServiceTest, ForegroundReturnChecksOneSecondLater) {
  // Token and settings start out matching the platform, so the request expected below can come
  // only from the change made while in the background.
  settings_->setDeviceToken(kToken);
  settings_->setNotificationSettings(settingsFor(2));
  app()->setState(wrenfeather::platform::ApplicationState::Background);
  // Changed in the platform's settings screen while away.
  setPlatformSettings(1);
  const auto early = registrations([&] {
    app()->enterForeground();
    // Stops just short of the one-second delay; the 0.1 added below completes it and releases
    // exactly one request.
    advance(0.9);
  });
  EXPECT_TRUE(early.empty());
  const auto late = registrations([&] { advance(0.1); });
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(jsonBody(late[0])["notification_settings.v2"]["ios"], settingsFor(1).toDictionary());
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Register device triggered by NSNotification: "
                        "UIApplicationWillEnterForegroundNotification"));

  // Destroyed, it observes nothing more.
  const void* observer = service_.get();
  EXPECT_EQ(wrenfeather::platform::NotificationCenter::defaultCenter()->observerCount(observer),
            1u);
  // The address kept in observer serves only as a key for the count and is not dereferenced after
  // this. The second reset in TearDown() does nothing to an empty pointer.
  service_.reset();
  EXPECT_EQ(wrenfeather::platform::NotificationCenter::defaultCenter()->observerCount(observer),
            0u);
}

TEST_F(RemoteNotificationServiceTest, UnregistrationForgetsTheTokenOnlyOnSuccess) {
  settings_->setDeviceToken(kToken);
  settings_->setNotificationSettings(settingsFor(2));

  standIn_.script("POST", "/v1/device", answer(500, "{}"));
  // The pairs in this test hold the success flag and whether an error came with it. The three
  // outcomes differ: refused is (false, true), done is (true, false), and nothing to unregister is
  // (false, false).
  std::optional<std::pair<bool, bool>> first;
  const auto failed = registrations([&] {
    service_->unregisterDeviceWithCompletionHandler(
        [&](bool ok, wrenfeather::platform::ErrorPtr e) {
          first = std::make_pair(ok, e != nullptr);
        });
  });
  ASSERT_EQ(failed.size(), 1u);
  const json body = jsonBody(failed[0]);
  EXPECT_EQ(body.value("type", ""), "unregister");
  EXPECT_EQ(body.value("devicetoken", ""), "00ab10");
  EXPECT_EQ(body.value("platform", ""), "iOS");
  EXPECT_EQ(body.value("appkey", ""), kAppKey);
  // Only a registration carries the settings; an unregistration needs just the token and the
  // identifiers.
  EXPECT_FALSE(body.contains("notification_settings.v2"));
  EXPECT_EQ(first, std::make_pair(false, true));
  EXPECT_EQ(settings_->deviceToken(), kToken);  // kept, so the application can try again

  standIn_.clearScripts();
  std::optional<std::pair<bool, bool>> second;
  const auto retried = registrations([&] {
    // A repeated request from the application goes out even though the one before it failed.
    service_->unregisterDeviceWithCompletionHandler(
        [&](bool ok, wrenfeather::platform::ErrorPtr e) {
          second = std::make_pair(ok, e != nullptr);
        });
  });
  EXPECT_EQ(retried.size(), 1u);
  EXPECT_EQ(second, std::make_pair(true, false));
  EXPECT_EQ(settings_->deviceToken(), std::nullopt);
  // Success drops the token but not the stored settings, which still describe the last
  // registration.
  EXPECT_EQ(settings_->notificationSettings(), settingsFor(2));

  std::optional<std::pair<bool, bool>> third;
  // The success above removed the token, so this call ends with a warning, no request and no
  // error.
  const auto none = registrations([&] {
    service_->unregisterDeviceWithCompletionHandler(
        [&](bool ok, wrenfeather::platform::ErrorPtr e) {
          third = std::make_pair(ok, e != nullptr);
        });
  });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(third, std::make_pair(false, false));
  EXPECT_TRUE(log_->has(WFLogLevelWarn,
                        "Cannot unregister device because there is no device token to unregister"));
}

// The application asked to be unregistered and the service refused: the token stays stored, but
// no automatic registration sends it until the application registers again.
TEST_F(RemoteNotificationServiceTest, AfterAFailedUnregistrationOnlyTheApplicationRegistersAgain) {
  // Built over the same settings_ and service_, so that a new tracking id reaches the service
  // under test.
  auto sessions = std::make_shared<WFSessionService>(settings_, service_, urlSession_, urlBuilder_,
                                                     payloadBuilder_);
  // Gives each run an id not used before, so that setting it is a real change.
  int trackingIds = 0;
  struct Trigger {
    const char* name;
    std::function<void()> run;
  };
  // The ways a registration starts without the application passing a token. Each runs twice below:
  // blocked after the refused unregistration, and working again after a new registration.
  const Trigger triggers[] = {
      {"settings check",
       [&] {
         service_->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(nullptr);
       }},
      {"background fetch",
       [&] {
         service_->registerDeviceTokenIfNotificationSettingsChangedForBackgroundFetch([](Fetch) {});
       }},
      {"prompt answer",
       [&] {
         service_->didRegisterUserNotificationSettings({6, {}});
       }},
      {"tracking-id change",
       [&] { sessions->setTrackingID("user-" + std::to_string(++trackingIds)); }},
  };
  const auto deviceRequests = [&](const std::function<void()>& run) {
    std::size_t count = 0;
    // Counts only requests to the device path, since a tracking-id change also sends one of its
    // own. The comparison adds 1 or 0.
    for (const auto& request : registrations(run)) count += request.path == "/v1/device";
    return count;
  };

  settings_->setDeviceToken(kToken);
  standIn_.script("POST", "/v1/device", answer(500, "{}"));
  // Brings about the state under test: one unregistration sent and refused, with the token still
  // stored. If this fails, the rest proves nothing, hence the assertions.
  ASSERT_EQ(deviceRequests([&] { service_->unregisterDeviceWithCompletionHandler(nullptr); }), 1u);
  ASSERT_EQ(settings_->deviceToken(), kToken);
  standIn_.clearScripts();

  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    // Stored settings that differ from the platform's: a check would register.
    settings_->setNotificationSettings(settingsFor(1));
    EXPECT_EQ(deviceRequests(trigger.run), 0u);
  }
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Device was unregistered by the application - skipping device token "
                        "registration"));

  // The application registers again: the automatic registrations resume.
  EXPECT_EQ(deviceRequests([&] { service_->registerDeviceTokenData(kToken, nullptr); }), 1u);
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(std::string(trigger.name) + " after registering again");
    // Needed before each trigger: a successful registration stores settingsFor(2), after which the
    // next settings check would find no change and send nothing.
    settings_->setNotificationSettings(settingsFor(1));
    EXPECT_EQ(deviceRequests(trigger.run), 1u);
  }
}

TEST_F(RemoteNotificationServiceTest, DeclinedTypesBeforeVersionTenRegisterDenied) {
  settings_->setDeviceToken(kToken);
  // With this status, silent push is expected as disabled in the settings sent below.
  app()->setBackgroundRefreshStatus(1);
  const auto denied = registrations([&] {
    // No types at all means the user declined. The simulated centre still reports authorised here,
    // so the denied settings cannot have come from it: the service puts them together itself.
    service_->didRegisterUserNotificationSettings({0, {}});
  });
  ASSERT_EQ(denied.size(), 1u);
  // Sound, badge, alert and silent push are disabled, while notification centre, lock screen and
  // CarPlay are unknown, as this callback says nothing about them.
  const S expected(WFAuthorisationStatusDenied, WFNotificationSettingDisabled,
                   WFNotificationSettingDisabled, WFNotificationSettingDisabled,
                   WFNotificationSettingDisabled, WFNotificationSettingUnknown,
                   WFNotificationSettingUnknown, WFNotificationSettingUnknown, WFAlertStyleNone);
  EXPECT_EQ(jsonBody(denied[0])["notification_settings.v2"]["ios"], expected.toDictionary());
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Register device with AuthorisationStatusDenied triggered by "
                        "didRegisterUserNotificationSettings"));

  const auto granted = registrations([&] {
    // A non-zero set of types leads to the ordinary settings check instead.
    service_->didRegisterUserNotificationSettings({6, {}});
  });
  EXPECT_EQ(granted.size(), 1u);  // the platform's settings differ from the denied ones
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Register device triggered by didRegisterUserNotificationSettings"));
}

TEST_F(RemoteNotificationServiceTest, TrackingIdChangeRegistersTheStoredToken) {
  auto sessions = std::make_shared<WFSessionService>(settings_, service_, urlSession_, urlBuilder_,
                                                     payloadBuilder_);
  // With no token stored, the service has nothing to register, and the tracking-id request is the
  // only one.
  const auto without = registrations([&] { sessions->setTrackingID("user-1"); });
  ASSERT_EQ(without.size(), 1u);  // the tracking-id change alone

  settings_->setDeviceToken(kToken);
  // Counted before the operation, so that the wait inside it looks for two new requests and not
  // for the one already sent above.
  const auto before = standIn_.requests().size();
  const auto with = registrations([&] {
    sessions->setTrackingID("user-2");
    // The registration starts only once the adapter has answered with the settings.
    EXPECT_TRUE(pumpUntil([&] { return standIn_.requests().size() >= before + 2; }));
  });
  ASSERT_EQ(with.size(), 2u);
  // Two requests in flight at once: the service may receive them in either order.
  const auto registration = std::find_if(
      with.begin(), with.end(), [](const auto& request) { return request.path == "/v1/device"; });
  // Must hold before the iterator is dereferenced on the next line.
  ASSERT_NE(registration, with.end());
  // The registration carries the new id, so the id has to be stored before the registration body
  // is built.
  EXPECT_EQ(jsonBody(*registration).value("trackingid", ""), "user-2");
}

// These conversions are static, so the test needs neither the fixture nor a service.
TEST(DeviceTokenTextTest, BytesToTextAndBack) {
  EXPECT_EQ(WFRemoteNotificationService::deviceTokenToString(kToken), "00ab10");
  EXPECT_EQ(WFRemoteNotificationService::deviceTokenToString({}), "");
  EXPECT_EQ(WFRemoteNotificationService::deviceTokenToString({0xff, 0x01}), "ff01");
  // Parsing accepts upper case and skips brackets and spaces.
  EXPECT_EQ(WFDeviceTokenHelper::hexStringToData("00AB10"), kToken);
  EXPECT_EQ(WFDeviceTokenHelper::hexStringToData("<00ab 10>"), kToken);
  // Digits are taken in pairs: the lone c at the end of "abc" is dropped, leaving 0xab, while "ag"
  // keeps the valid digit and gives 0x0a.
  EXPECT_EQ(WFDeviceTokenHelper::hexStringToData("abc"), (std::vector<std::uint8_t>{0xab}));
  EXPECT_EQ(WFDeviceTokenHelper::hexStringToData("ag"), (std::vector<std::uint8_t>{0x0a}));
  EXPECT_TRUE(WFDeviceTokenHelper::hexStringToData("").empty());
}

// Pushes reach the facade's flag, so these tests make the facade's instance first.
class ReceivedPushTest : public RemoteNotificationServiceTest {
 protected:
  void SetUp() override {
    RemoteNotificationServiceTest::SetUp();
    Wrenfeather::setURLs(std::make_shared<StandInURLs>(standIn_));
    (void)WFFacadeInternals();
  }
};

TEST_F(ReceivedPushTest, FlagPhashAndLinesByStateAndPayload) {
  using State = wrenfeather::platform::ApplicationState;
  const json alert = {{"alert", "Hi"}};
  struct Payload {
    const char* name;
    json push;
    std::optional<std::string> line;  // INFO or ERROR line, besides the received line
  };
  // A push without an alert inside an "aps" object counts as silent, even when it carries a phash.
  // The last row is the only one whose phash can be used, which its missing line marks.
  const Payload payloads[] = {
      {"silent", {{"aps", {{"badge", 1}}}, {"p", "ph"}}, "Silent push received and ignored"},
      {"aps not an object", {{"aps", "alert"}, {"p", "ph"}}, "Silent push received and ignored"},
      {"payload not an object", json::array({1}), "Silent push received and ignored"},
      {"no p", {{"aps", alert}}, "Push notification received without a phash and ignored"},
      {"number p",
       {{"aps", alert}, {"p", 42}},
       "Push notification contained a phash of an incorrect class type: number.                  "
       "         This notification will be ignored."},
      {"text p", {{"aps", alert}, {"p", "ph7"}}, std::nullopt},
  };
  for (const State state : {State::Active, State::Inactive, State::Background}) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(std::string(payload.name) + " in state " + std::to_string(long(state)));
      log_ = RecordingLogger::install();
      // The flag and the phash are cleared on each pass, since an earlier inactive pass may have
      // set them.
      notificationOpen_->set(false);
      settings_->setPhash(std::nullopt);
      app()->setState(state);

      service_->applicationDidReceiveRemoteNotification(app(), payload.push);

      // The expectations follow from the row names: a name that starts with "silent" or contains
      // "not an object" means an ignored push, and "number p" means an error line. Renaming a row
      // changes what is expected of it.
      const bool silent = std::string(payload.name).rfind("silent", 0) == 0 ||
                          std::string(payload.name).find("not an object") != std::string::npos;
      const bool opened = state == State::Inactive;
      // The flag depends on the alert and the state, not on the phash: in the inactive state, "no
      // p" and "number p" raise it too.
      EXPECT_EQ(notificationOpen_->isRaised(), !silent && opened);
      const bool stores = opened && payload.line == std::nullopt;
      // Storing asks for more than the flag does: inactive state and a phash in text form.
      EXPECT_EQ(settings_->phash(), stores ? std::optional<std::string>("ph7") : std::nullopt);
      if (payload.line) {
        const bool error = std::string(payload.name) == "number p";
        EXPECT_TRUE(log_->has(error ? WFLogLevelError : WFLogLevelInfo, *payload.line));
      } else {
        EXPECT_TRUE(log_->has(WFLogLevelInfo, "Wrenfeather notification received with phash: ph7"));
        // The active and background states share the discarding branch; only the inactive state
        // stores.
        EXPECT_TRUE(log_->has(WFLogLevelInfo, opened ? "Storing phash ph7"
                                                     : "App is already in foreground - discarding "
                                                       "phash ph7"));
      }
    }
  }
  EXPECT_TRUE(standIn_.requests().empty());  // a push sends nothing
}

}  // namespace
