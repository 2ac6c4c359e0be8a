#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "TrackingFixture.h"

namespace {

constexpr const char* kStartPath = "/0.8/session";
constexpr const char* kEndPath = "/0.8/session/end";
constexpr const char* kChangePath = "/0.8/session/tracking_id";

class SessionServiceTest : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    // These values come back in the session body as `app_name`, `app_version` and `app_build`, and
    // the language below as the device's `language`.
    bundle()->setInfoValue("CFBundleName", "Harbour");
    bundle()->setInfoValue("CFBundleShortVersionString", "3.1");
    bundle()->setInfoValue("CFBundleVersion", "317");
    device()->setPreferredLanguages({"en-GB"});
    // The empty `weak_ptr` locks to null, so the service runs here without a notification service.
    sessions_ =
        std::make_shared<WFSessionService>(settings_, std::weak_ptr<WFRemoteNotificationService>(),
                                           urlSession_, urlBuilder_, payloadBuilder_);
  }
  void TearDown() override {
    sessions_.reset();  // releases its share of the HTTP client before the stand-in stops
    TrackingFixture::TearDown();
  }

  // The one request `operation` sends, after checking that it went as a form POST to `path`.
  nlohmann::json postedSession(const std::function<void()>& operation, const std::string& path) {
    auto sent = requestsAfter(operation);
    EXPECT_EQ(sent.size(), 1u);
    // Fatal assertions need a void function, so a missing request is reported above and null JSON
    // is returned, which keeps `sent[0]` from being read on an empty vector.
    if (sent.empty()) return nlohmann::json();
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target(), path);
    return formPayload(sent[0]);
  }

  // Insists on integer JSON before converting, since `get<long long>()` would quietly turn 10.7
  // into 10 and hide a fractional length. A failed assertion leaves this helper, not the test that
  // called it.
  static void expectLengths(const nlohmann::json& body, long long length, long long average) {
    ASSERT_TRUE(body.is_object()) << body;
    ASSERT_TRUE(body.contains("session_length") && body.at("session_length").is_number_integer())
        << body;
    ASSERT_TRUE(body.contains("average_session_length") &&
                body.at("average_session_length").is_number_integer())
        << body;
    EXPECT_EQ(body.at("session_length").get<long long>(), length);
    EXPECT_EQ(body.at("average_session_length").get<long long>(), average);
  }

  bool settingsFileExists() const {
    return std::filesystem::exists(documentsFile("WFLibSettings.plist"));
  }

  std::shared_ptr<WFSessionService> sessions_;
};

TEST_F(SessionServiceTest, TwoSessionsPostTheirWholeSecondsAndTheIntegerAverage) {
  struct Step {
    const char* what;
    double secondsBefore;
    bool start;
    const char* path;
    long long length;
    long long average;
  };
  // Each length drops its fraction: 10.7 gives 10 and 5.2 gives 5. The average is integer division
  // over the finished sessions, (10 + 5) / 2 = 7. Starts post zero for both, even when an earlier
  // session has an average, and the 30 seconds between sessions count towards nothing.
  const Step steps[] = {
      {"first start", 0, true, kStartPath, 0, 0},
      {"first end after 10.7 s", 10.7, false, kEndPath, 10, 10},
      {"second start", 30, true, kStartPath, 0, 0},
      {"second end after 5.2 s", 5.2, false, kEndPath, 5, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    advance(step.secondsBefore);
    auto body = postedSession(
        [&] { step.start ? sessions_->sessionStart() : sessions_->sessionEnd(); }, step.path);
    expectLengths(body, step.length, step.average);
  }
  EXPECT_EQ(settings_->sessionCount(), 2);
  EXPECT_EQ(settings_->totalSessionLength(), 15);
  EXPECT_FALSE(sessions_->hasActiveSession());
  // Returned as a double, yet already cut to a whole number: 7, not 7.5.
  EXPECT_DOUBLE_EQ(sessions_->averageSessionLength(), 7);
}

// Stored statistics are whatever the file held: at the top of the range they stay there.
TEST_F(SessionServiceTest, StoredStatisticsAtTheirLimitSaturate) {
  settings_->setSessionCount(std::numeric_limits<long>::max());
  // One below the maximum, so adding the 4-second session would overflow by 3. Both the total and
  // the count have to stop at the maximum rather than wrap.
  settings_->setTotalSessionLength(std::numeric_limits<long>::max() - 1);
  postedSession([&] { sessions_->sessionStart(); }, kStartPath);
  advance(4);
  auto body = postedSession([&] { sessions_->sessionEnd(); }, kEndPath);
  EXPECT_EQ(settings_->sessionCount(), std::numeric_limits<long>::max());
  EXPECT_EQ(settings_->totalSessionLength(), std::numeric_limits<long>::max());
  // With total and count both at the maximum, the average is their quotient, 1, while the
  // session's own length is still reported as 4.
  expectLengths(body, 4, 1);
}

TEST_F(SessionServiceTest, BodyCarriesInfoPlistDeviceWithoutPlatformAndUnderscoreBasicData) {
  // The full case has to come first, because the removed version is not put back. The second pass
  // also starts a session while the first is still active, and that start is posted too.
  for (bool withVersion : {true, false}) {
    SCOPED_TRACE(withVersion ? "full Info.plist" : "no CFBundleShortVersionString");
    if (!withVersion) bundle()->removeInfoValue("CFBundleShortVersionString");
    auto body = postedSession([&] { sessions_->sessionStart(); }, kStartPath);
    ASSERT_TRUE(body.is_object()) << body;

    EXPECT_EQ(body.value("app_name", ""), "Harbour");
    // Without the Info.plist value the key is left out, not sent empty.
    EXPECT_EQ(body.contains("app_version"), withVersion) << body;
    if (withVersion) {
      EXPECT_EQ(body.value("app_version", ""), "3.1");
    }
    EXPECT_EQ(body.value("app_build", ""), "317");
    EXPECT_EQ(body.value("lit", ""), settings_->libInstallTime());
    EXPECT_EQ(body.value("platform", ""), "iOS");

    ASSERT_TRUE(body.contains("device") && body.at("device").is_object()) << body;
    const auto& deviceData = body.at("device");
    // The platform belongs at the top level of the body, checked above, and must not be repeated
    // inside `device`.
    EXPECT_FALSE(deviceData.contains("platform")) << deviceData;
    for (const char* key :
         {"language", "os_name", "os_version", "manufacturer", "type", "timezone"}) {
      EXPECT_TRUE(deviceData.contains(key)) << key << " in " << deviceData;
    }
    EXPECT_EQ(deviceData.value("language", ""), "en-GB");

    EXPECT_EQ(body.value("app_key", ""), kAppKey);
    EXPECT_EQ(body.value("tracking_id", ""), settings_->trackingId());
    EXPECT_EQ(body.value("sid", ""), settings_->sessionId());
    // With no phash stored the key is still sent, as an empty string; the default `missing` would
    // expose its absence.
    EXPECT_EQ(body.value("phash", "missing"), "");
    for (const char* key : {"lv", "device_id"}) EXPECT_TRUE(body.contains(key)) << key;
    for (const char* key : {"appkey", "trackingid", "prev_tracking_id", "deviceData"}) {
      EXPECT_FALSE(body.contains(key)) << key;
    }
  }
}

TEST_F(SessionServiceTest, EndCarriesTheSessionIdentityAndClearsItAfterwards) {
  settings_->setPhash(std::string("ph-launch"));
  // Read before the change below overwrites it, to be compared with `prev_tracking_id` later.
  const std::string firstTrackingId = settings_->trackingId();

  auto start = postedSession([&] { sessions_->sessionStart(); }, kStartPath);
  const std::string sid = start.value("sid", "");
  // An empty id would make the later comparisons of `sid` meaningless.
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(start.value("phash", ""), "ph-launch");
  EXPECT_FALSE(start.contains("prev_tracking_id"));

  advance(4);
  auto change =
      postedSession([&] { sessions_->setTrackingID(std::string("user-2")); }, kChangePath);
  EXPECT_EQ(change.value("tracking_id", ""), "user-2");
  EXPECT_EQ(change.value("prev_tracking_id", ""), firstTrackingId);
  expectLengths(change, 0, 0);  // a session is active

  advance(4);
  auto end = postedSession([&] { sessions_->sessionEnd(); }, kEndPath);
  EXPECT_EQ(end.value("sid", ""), sid);
  EXPECT_EQ(end.value("phash", ""), "ph-launch");
  EXPECT_EQ(end.value("prev_tracking_id", ""), firstTrackingId);
  EXPECT_EQ(end.value("tracking_id", ""), "user-2");
  // The id change in the middle did not restart the clock: 4 s before it and 4 s after it make 8.
  expectLengths(end, 8, 8);

  // The end request had to carry the phash and the previous id, so they may be cleared only once
  // its body is built. The session id is replaced at the same point, while the new tracking id
  // stays for the next session.
  EXPECT_EQ(settings_->phash(), std::nullopt);
  EXPECT_EQ(settings_->prevTrackingId(), std::nullopt);
  EXPECT_NE(settings_->sessionId(), sid);

  auto next = postedSession([&] { sessions_->sessionStart(); }, kStartPath);
  EXPECT_EQ(next.value("phash", "missing"), "");
  EXPECT_FALSE(next.contains("prev_tracking_id"));
  EXPECT_NE(next.value("sid", ""), sid);
  EXPECT_EQ(next.value("tracking_id", ""), "user-2");
}

TEST_F(SessionServiceTest, EndWithoutActiveSessionOnlyWarns) {
  // Gives a recognisable value to what a real end would clear or add to, so that the checks below
  // can show that the ignored call touched none of it.
  settings_->setPhash(std::string("ph-kept"));
  settings_->setPrevTrackingId(std::string("prev-kept"));
  settings_->setSessionCount(3);
  settings_->setTotalSessionLength(30);
  const std::string sid = settings_->sessionId();

  auto sent = requestsAfter([&] { sessions_->sessionEnd(); });
  EXPECT_TRUE(sent.empty());
  // A request holds a background task from its start, so a count of zero shows that none was even
  // begun.
  EXPECT_EQ(app()->beganCount(), 0u);
  EXPECT_TRUE(log_->has(WFLogLevelWarn,
                        "sessionEnd() was called, but there is not an active session. This will "
                        "be ignored."));
  EXPECT_EQ(settings_->phash(), "ph-kept");
  EXPECT_EQ(settings_->prevTrackingId(), "prev-kept");
  EXPECT_EQ(settings_->sessionCount(), 3);
  EXPECT_EQ(settings_->totalSessionLength(), 30);
  EXPECT_EQ(settings_->sessionId(), sid);
  EXPECT_DOUBLE_EQ(sessions_->sessionLength(), 0);
}

TEST_F(SessionServiceTest, StartIfNotActiveStartsOnceWhileSecondStartRestartsTheClock) {
  postedSession([&] { sessions_->startSessionIfNotActive(); }, kStartPath);
  advance(3);
  // The session is still active, so this call sends nothing and leaves the running clock alone.
  EXPECT_TRUE(requestsAfter([&] { sessions_->startSessionIfNotActive(); }).empty());
  advance(3);
  postedSession([&] { sessions_->sessionStart(); }, kStartPath);
  advance(4.5);
  // On the test's clock the first start is at 0 s, the ignored one at 3 s, the second real start
  // at 6 s and the end at 10.5 s, which gives 4.5 s, cut to 4. An average of 4 also shows that the
  // interrupted session added neither to the count nor to the total.
  auto end = postedSession([&] { sessions_->sessionEnd(); }, kEndPath);
  expectLengths(end, 4, 4);  // measured from the second start
}

TEST_F(SessionServiceTest, TrackingIdChangeCases) {
  const std::string original = settings_->trackingId();
  struct Case {
    const char* what;
    std::optional<std::string> newId;
    bool stored;  // the settings file is written again (an equal id changes nothing)
    bool sent;
  };
  // The row that changes the id stands last, because the row before it needs `original` to be the
  // current id still. That last row swaps the first four characters for a lower-case prefix, so
  // ids are compared case-sensitively; `substr(4)` needs an id of at least four characters.
  const Case cases[] = {
      {"absent", std::nullopt, false, false},
      {"empty", std::string(), false, false},
      {"equal to the current id", original, false, false},
      {"differs only in case", "@wf@" + original.substr(4), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = settings_->trackingId();
    // With the old file gone, finding one after the call proves that the call saved the settings.
    // Removing a file that does not exist is no error, so rows that wrote nothing need no special
    // care.
    std::filesystem::remove(documentsFile("WFLibSettings.plist"));
    auto sent = requestsAfter([&] { sessions_->setTrackingID(c.newId); });
    EXPECT_EQ(settingsFileExists(), c.stored);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    // Ids that are absent, empty or unchanged must leave the current id as it was.
    if (!c.sent) {
      EXPECT_EQ(settings_->trackingId(), before);
      continue;
    }
    EXPECT_EQ(sent[0].target(), kChangePath);
    auto body = formPayload(sent[0]);
    EXPECT_EQ(body.value("tracking_id", ""), *c.newId);
    EXPECT_EQ(body.value("prev_tracking_id", ""), before);
    EXPECT_EQ(body.value("app_key", ""), kAppKey);
    EXPECT_EQ(settings_->trackingId(), *c.newId);
    EXPECT_EQ(settings_->prevTrackingId(), before);
    EXPECT_TRUE(
        log_->has(WFLogLevelDebug, "Changing tracking id: " + standIn_.baseUrl() + kChangePath));
  }
}

TEST_F(SessionServiceTest, ChangesAfterAnEndSendTheLastLengthsAndTheLatestReplacedId) {
  const std::string original = settings_->trackingId();
  postedSession([&] { sessions_->sessionStart(); }, kStartPath);
  advance(10.7);
  postedSession([&] { sessions_->sessionEnd(); }, kEndPath);

  auto first = postedSession([&] { sessions_->setTrackingID(std::string("user-A")); }, kChangePath);
  // Once the session has ended, a change reports the last session's length and the average, where
  // a change during a session reports zeros.
  expectLengths(first, 10, 10);
  EXPECT_EQ(first.value("prev_tracking_id", ""), original);

  auto second =
      postedSession([&] { sessions_->setTrackingID(std::string("user-B")); }, kChangePath);
  EXPECT_EQ(second.value("tracking_id", ""), "user-B");
  // The previous id is the one just replaced, not the `original` from before the first change.
  EXPECT_EQ(second.value("prev_tracking_id", ""), "user-A");
}

// The application's thread reads the session fields while the main thread starts and ends
// sessions; run under ThreadSanitizer this shows the fields are guarded.
TEST_F(SessionServiceTest, FieldsReadFromAnotherThreadWhileSessionsRun) {
  // Atomic because the reader polls it while the main thread sets it.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      (void)sessions_->hasActiveSession();
      (void)sessions_->startDate();
      (void)sessions_->sessionLength();
      (void)sessions_->averageSessionLength();
    }
  });
  // Requests are not waited for inside the loop, so starts and ends follow each other closely
  // while the reader runs.
  for (int i = 0; i < 5; ++i) {
    sessions_->sessionStart();
    advance(2);
    sessions_->sessionEnd();
  }
  // Must be set before `join()`, or the reader would loop for ever and the join would not return.
  done = true;
  reader.join();
  // Lets the requests left in flight by the loop finish before the results are checked.
  settle();
  EXPECT_EQ(settings_->sessionCount(), 5);
  // Five sessions of 2 s each make a total of 10 and an average of 2.
  EXPECT_EQ(settings_->totalSessionLength(), 10);
  EXPECT_DOUBLE_EQ(sessions_->averageSessionLength(), 2);
}

}  // namespace
