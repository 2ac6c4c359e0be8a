/*
 * Exercises the local-notification service from scheduling through the split request to the final
 * copy, and the ways that path can be cut short. A notification due soon, or made outside the
 * active state, is held back until its split is answered; one due later is scheduled at once and
 * gets its phash in a later pass, started by a timer, by the application leaving the foreground or
 * by a direct call. Requests stay in flight until settle runs, so whatever a test does before
 * settle happens ahead of the answer. Several tests are tables whose rows share one fixture, so
 * each row resets the state that it checks.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/UILocalNotification+Helper.h"
#include "Core/Wrenfeather+Internals.h"
#include "LocalNotificationFixture.h"
#include "Platform/NotificationCenter.h"

namespace {

using LocalNotificationTest = LocalNotificationFixture;

// The debug line expected when the split is answered with 204, which drops the notification
// instead of scheduling it as is.
const std::string kL3 =
    "Local notification: will not be scheduled. This tracking ID has been filtered out.";

// Crosses four due times, two application states and three kinds of stored settings, 24 rows in
// all. Without visible settings nothing may be built, requested, scheduled or logged; with them
// the due time and state choose between requesting the phash now and later.
TEST_F(LocalNotificationTest, SchedulingTable) {
  enum class Stored { None, Invisible, Visible };
  struct Row {
    std::optional<double> due;
    wrenfeather::platform::ApplicationState state;
    Stored stored;
  };
  std::vector<Row> rows;
  // 89.9 and 90.0 sit on either side of the 90 s limit, which itself belongs to the later branch.
  // The other two are no date at all and a date 30 s in the past.
  for (auto due : {std::optional<double>(89.9), std::optional<double>(90.0),
                   std::optional<double>(), std::optional<double>(-30.0)}) {
    for (auto state : {wrenfeather::platform::ApplicationState::Active,
                       wrenfeather::platform::ApplicationState::Background}) {
      for (auto stored : {Stored::None, Stored::Invisible, Stored::Visible}) {
        rows.push_back({due, state, stored});
      }
    }
  }
  answerSplitWith(200, "{}");
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "due " << (row.due ? *row.due : -1e9) << " state "
                 << static_cast<long>(row.state) << " stored " << static_cast<int>(row.stored));
    settle();
    standIn_.clearRequests();
    app()->cancelAllLocalNotifications();
    app()->setState(row.state);
    // Stored before makeService, so the row's service starts with these settings. None clears the
    // stored value, which must block scheduling just as invisible settings do.
    settings_->setNotificationSettings(row.stored == Stored::None ? std::nullopt
                                       : row.stored == Stored::Invisible
                                           ? std::optional(invisibleSettings())
                                           : std::optional(visibleSettings()));
    makeService();
    // The log keeps lines from earlier rows, so a row that must stay silent is checked by
    // comparing counts and not by expecting an empty log.
    const auto linesBefore = log_->messages(WFLogLevelDebug, "Local notification: ").size();

    const auto built = schedule(row.due);
    if (row.stored != Stored::Visible) {
      EXPECT_FALSE(built.has_value());
      // Runs past the 5 s at which the first pass would come, so a pass wrongly started for a
      // refused notification would show up as a request.
      advance(6.0);
      settle();
      EXPECT_TRUE(splitRequests().empty());
      EXPECT_TRUE(app()->pendingLocalNotifications().empty());
      EXPECT_EQ(log_->messages(WFLogLevelDebug, "Local notification: ").size(), linesBefore);
      continue;
    }
    ASSERT_TRUE(built.has_value());
    // All three conditions are needed. For example, 90.0 while active is later, but 90.0 in the
    // background and 89.9 while active both ask for the phash now, as does a missing date.
    const bool later =
        row.due && *row.due >= 90.0 && row.state == wrenfeather::platform::ApplicationState::Active;
    // The logged seconds are rounded, so 89.9 and 90.0 both read "90"; the rest of the line tells
    // the two branches apart. A missing date is logged as 0.
    const std::string dueText = !row.due ? "0" : *row.due == -30.0 ? "-30" : "90";
    if (later) {
      EXPECT_TRUE(log_->has(WFLogLevelDebug, "Local notification: due in " + dueText +
                                                 " seconds, schedule but create phash later"));
      EXPECT_EQ(pendingCount(built->identity), 1u) << "scheduled at once";
      settle();
      EXPECT_TRUE(splitRequests().empty());
      // Stops just short of the 5 s pass; the next step of 0.1 s reaches it. Together they pin the
      // moment and not merely the fact that a pass runs.
      advance(4.9);
      settle();
      EXPECT_TRUE(splitRequests().empty());
      advance(0.1);  // the first pass, 5 s later, with a horizon of 60 s: not yet due
      settle();
      EXPECT_TRUE(log_->has(WFLogLevelDebug, "Local notification: timer fired"));
      EXPECT_TRUE(splitRequests().empty());
    } else {
      EXPECT_TRUE(log_->has(WFLogLevelDebug, "Local notification: due in " + dueText +
                                                 " seconds, get the phash now"));
      EXPECT_EQ(pendingCount(built->identity), 0u) << "nothing before the split";
      settle();
      EXPECT_EQ(splitRequests().size(), 1u);
      // A copy without a date can be delivered as soon as it is scheduled, so pending and
      // delivered are added up. For the date in the past nothing is asserted here.
      if (!row.due || *row.due > 0) {
        EXPECT_EQ(pendingCount(built->identity) + app()->deliveredLocalNotifications().size() > 0,
                  true);
      }
    }
  }
}

// Checks the notification handed back and the JSON body of its split request, first with a
// campaign, metadata and stored phash, then without them. The empty action passed here must come
// back as "View".
TEST_F(LocalNotificationTest, NotificationAndSplitBody) {
  settings_->setPhash(std::string("stored-ph"));
  const auto built = service_->scheduleLocalNotification(
      std::string("Hi there & more"), 7, std::string("camp-1"), std::nullopt,
      nlohmann::json{{"k", "v"}}, std::string(""));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->alertAction, "View");
  EXPECT_EQ(built->alertBody, "Hi there & more");
  EXPECT_EQ(built->soundName, wrenfeather::platform::kLocalNotificationDefaultSoundName);
  EXPECT_EQ(built->timeZone, wrenfeather::platform::kLocalNotificationDefaultTimeZone);
  EXPECT_EQ(built->applicationIconBadgeNumber, 7);
  EXPECT_EQ(built->fireDate, std::nullopt);
  // The caller's metadata is kept and the library's own keys are added beside it.
  EXPECT_EQ(built->userInfo,
            nlohmann::json({{"k", "v"}, {"wf_notification", true}, {"wf_campaign", "camp-1"}}));
  settle();
  const auto sent = splitRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The push text travels percent-encoded inside the JSON, a space as %20 and the ampersand as
  // %26, while alertBody above keeps the plain text.
  EXPECT_EQ(jsonBody(sent[0]), nlohmann::json({{"campaigntoken", "camp-1"},
                                               {"pushtext", "Hi%20there%20%26%20more"},
                                               {"responsetype", "json"},
                                               {"trackingid", settings_->trackingId()},
                                               {"phash", "stored-ph"}}));

  // No campaign token, no phash stored: neither key, and "" for the phash.
  settings_->setPhash(std::nullopt);
  // Without this the at(0) below would read the first notification's body, which does have a
  // campaign token and a phash.
  standIn_.clearRequests();
  const auto plain = schedule(std::nullopt, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->userInfo.contains("wf_campaign"));
  settle();
  const auto body = jsonBody(splitRequests().at(0));
  EXPECT_FALSE(body.contains("campaigntoken"));
  EXPECT_EQ(body["phash"], "");
}

// Runs five kinds of answer down both routes: the immediate one, where no original is scheduled
// yet, and a pass, where the answer has to replace or remove an original that is already pending.
TEST_F(LocalNotificationTest, SplitAnswers) {
  // The split names its sound "chime" and the copy must carry "chime.caf", so the file is placed
  // in the resources directory first. The temporary stream closes at the end of the statement,
  // which flushes the file before any answer is handled.
  std::ofstream(resourcesPath() + "/chime.caf") << "sound";
  // Both messagetext and messagecontent are percent-encoded, and the latter holds a JSON object of
  // its own, so it has to be decoded and then parsed to reach the sound.
  const std::string full =
      nlohmann::json{{"campaignid", 11},
                     {"splitid", "s2"},
                     {"templateid", "t3"},
                     {"phash", "ph-9"},
                     {"messagetext", "Final%20text"},
                     {"messagecontent", wf_percentEncodeURIComponent(R"({"sound":"chime"})")}}
          .dump();
  const std::string noPhash = R"({"messagetext":"No%20phash"})";
  struct Row {
    const char* name;
    int status;
    std::string body;
    bool scheduled;
    bool complete;     // carries "p"
    std::string line;  // a debug line that must appear
  };
  const Row rows[] = {
      {"204", 204, "", false, false, kL3},
      {"error", 500, "{}", true, false,
       "Local notification: schedule as is. Error retrieving split: "},
      {"not an object", 200, "[1,2]", true, false,
       "Local notification: schedule as is. Error retrieving split: "},
      {"with phash", 200, full, true, true,
       "Local notification: retrieved split with message \"Final text\""},
      {"without phash", 200, noPhash, true, false,
       "Local notification: retrieved split with message \"No phash\""},
  };
  for (const bool immediate : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (immediate ? " immediate" : " pass"));
      startRowAnsweringSplitWith(row.status, row.body);
      // 30 s is under the 90 s limit and takes the immediate route; 600 s is scheduled first and
      // waits for a pass.
      const auto built = schedule(immediate ? 30.0 : 600.0);
      ASSERT_TRUE(built.has_value());
      // The argument is a horizon in seconds. 1e9 takes in everything outstanding, so the test
      // need not wait for the timer.
      if (!immediate) service_->createPhashForOutstandingNotificationDueIn(1e9);
      settle();
      EXPECT_EQ(splitRequests().size(), 1u);
      EXPECT_FALSE(log_->messages(WFLogLevelDebug, row.line).empty());

      const auto copy = pending(built->identity);
      ASSERT_EQ(copy.has_value(), row.scheduled);
      // On the pass route an original is already pending, so a copy added without removing it
      // would give 2. A 204 must leave 0 on either route.
      EXPECT_EQ(pendingCount(built->identity), row.scheduled ? 1u : 0u) << "one copy only";
      if (!copy) continue;
      EXPECT_EQ(copy->userInfo.contains("p"), row.complete);
      if (std::string(row.name) == "with phash") {
        EXPECT_EQ(copy->alertBody, "Final text");
        EXPECT_EQ(copy->userInfo["p"], "ph-9");
        // The answer's splitid is stored as absplitid, and campaigntoken comes from the schedule
        // call because the answer has none. The other values keep their names, and campaignid
        // stays a number.
        EXPECT_EQ(copy->userInfo["wf_data"], nlohmann::json({{"campaignid", 11},
                                                             {"absplitid", "s2"},
                                                             {"templateid", "t3"},
                                                             {"campaigntoken", "camp"},
                                                             {"phash", "ph-9"}}));
        EXPECT_EQ(copy->soundName, "chime.caf");
      } else if (!row.complete && row.status != 200) {
        // Of the rows that get this far, this branch takes just the 500 one: a failed split must
        // leave text and userInfo exactly as first built.
        EXPECT_EQ(copy->alertBody, "Hello");
        EXPECT_EQ(copy->userInfo, built->userInfo);
      }
      // Outstanding ones are asked for again; complete ones never.
      service_->createPhashForOutstandingNotificationDueIn(1e9);
      settle();
      // A copy with "p" is complete and stays at 1 request. One without it is asked for again,
      // making 2, even when its split succeeded but brought no phash.
      EXPECT_EQ(splitRequests().size(), row.complete ? 1u : 2u);
    }
  }
}

TEST_F(LocalNotificationTest, UnusableMessageTextKeepsTheText) {
  // The text is missing, is a number, or has the broken escape "%zz". Each keeps "Hello", yet the
  // phash in the same answer is still used, so one bad field does not discard the rest.
  for (const char* body : {R"({"phash":"p1"})", R"({"phash":"p1","messagetext":5})",
                           R"({"phash":"p1","messagetext":"bad%zz"})"}) {
    SCOPED_TRACE(body);
    answerSplitWith(200, body);
    const auto built = schedule(10.0);
    settle();
    const auto copy = pending(built->identity);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->alertBody, "Hello");
    EXPECT_EQ(copy->userInfo["p"], "p1");
  }
  // A phash that is not text makes no "p": the notification stays outstanding.
  answerSplitWith(200, R"({"phash":7,"messagetext":"x"})");
  const auto built = schedule(10.0);
  settle();
  ASSERT_TRUE(pending(built->identity).has_value());
  EXPECT_FALSE(pending(built->identity)->userInfo.contains("p"));
}

// A "p" in the caller's metadata already makes the notification complete, so it never joins the
// outstanding ones and even an unlimited pass sends nothing.
TEST_F(LocalNotificationTest, MetadataWithAPhashIsNeverRequested) {
  const auto built = schedule(600.0, "camp", nlohmann::json{{"p", "given"}});
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(service_->outstandingNotifications().empty());
  service_->createPhashForOutstandingNotificationDueIn(1e9);
  settle();
  EXPECT_TRUE(splitRequests().empty());
}

// The next pass is planned 60 s before the notification is due, but at least 10 s from now. Each
// boundary is tested from both sides, with a step that stops 0.1 s short and another that reaches
// it.
TEST_F(LocalNotificationTest, TimerPlanning) {
  // 600 s away: a pass 60 s before, 540 s from now.
  auto first = schedule(600.0);
  service_->updateOutstandingNotificationTimer(nullptr);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Local notification: 1 outstanding without a phash"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Local notification: due to fire in 600 seconds, create phash in 540 "
                        "seconds"));
  advance(539.9);
  EXPECT_TRUE(log_->messages(WFLogLevelDebug, "Local notification: timer fired").empty());
  advance(0.1);
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Local notification: timer fired").size(), 1u);
  settle();
  EXPECT_EQ(splitRequests().size(), 1u) << "due in exactly 60 s: within the horizon";

  // 65 s away: never sooner than 10 s.
  app()->cancelAllLocalNotifications();
  settle();
  // The first half has already logged a firing, so the second half compares with this count.
  const auto timersBefore =
      log_->messages(WFLogLevelDebug, "Local notification: timer fired").size();
  // Scheduled 165 s ahead to get past the 90 s limit, then brought to 65 s by moving the clock 100
  // s. Scheduling it 65 s ahead would have requested its phash at once and left the timer nothing
  // to plan.
  auto second = schedule(165.0);
  clock()->advance(100.0);
  service_->updateOutstandingNotificationTimer(nullptr);
  // The line reports the plain difference, 65 - 60 = 5, while the timer itself waits the 10 s
  // minimum, as the steps below show.
  EXPECT_TRUE(log_->has(
      WFLogLevelDebug, "Local notification: due to fire in 65 seconds, create phash in 5 seconds"));
  advance(9.9);
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Local notification: timer fired").size(),
            timersBefore);
  advance(0.1);
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Local notification: timer fired").size(),
            timersBefore + 1);
}

// Scheduled 120 s ahead and moved 60 s closer, the notification is exactly 60 s away when the pass
// runs. The limit is inclusive: a strict comparison would send no request here.
TEST_F(LocalNotificationTest, TimerHorizonTakesExactlySixtySeconds) {
  const auto built = schedule(120.0);
  clock()->advance(60.0);
  EXPECT_EQ(wrenfeather::timeToFire(*built), 60.0);
  service_->timerFired();
  settle();
  EXPECT_EQ(splitRequests().size(), 1u);
}

// Leaving the foreground and terminating both ask for everything outstanding, however far off, so
// the one due in 7200 s is included although a timer pass would leave it out.
TEST_F(LocalNotificationTest, ResignAndTerminateRequestEverythingOnceAtATime) {
  const auto soon = schedule(600.0);
  const auto late = schedule(7200.0);
  app()->becomeActive();
  app()->resignActive();  // a pass for everything, requests not answered yet
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Local notification: app moving to background, create "
                        "all outstanding phashes"));
  EXPECT_EQ(service_->notificationTimer(), nullptr) << "the timer is stopped";
  app()->terminate();  // overlapping pass: nothing is asked for twice
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Local notification: app terminating, create all outstanding phashes"));
  settle();
  // Two passes over two notifications still give 2 requests, not 4: one whose request is running
  // is skipped by the second pass.
  EXPECT_EQ(splitRequests().size(), 2u);
  EXPECT_EQ(pendingCount(soon->identity), 1u);
  EXPECT_EQ(pendingCount(late->identity), 1u);
}

// A cancellation holds even though the split requests are already under way: the answers still
// arrive, but no copy may be made from them.
TEST_F(LocalNotificationTest, CancellationWinsOverTheAnswerInFlight) {
  answerSplitWith(200, R"({"phash":"late","messagetext":"x"})");
  // One, on the immediate path.
  auto immediate = schedule(10.0);
  service_->cancelPendingLocalNotification(*immediate);
  // All, while immediate ones and a pass's request are in flight.
  auto other = schedule(20.0);
  auto scheduledLater = schedule(600.0);
  service_->createPhashForOutstandingNotificationDueIn(1e9);
  service_->cancelAllPendingLocalNotifications();
  settle();
  // One for the notification due in 10 s, one for that due in 20 s, and one from the pass for that
  // due in 600 s. Cancelling does not withdraw the requests.
  EXPECT_EQ(splitRequests().size(), 3u);
  EXPECT_TRUE(app()->pendingLocalNotifications().empty());
  EXPECT_TRUE(app()->deliveredLocalNotifications().empty());

  // A notification made after the cancellation is not affected by it.
  auto fresh = schedule(10.0);
  // The same scripted answer now does produce a copy, so the earlier cancel-all must not linger as
  // a state that blocks new notifications.
  settle();
  EXPECT_EQ(pendingCount(fresh->identity), 1u);
}

// An answer that arrives after its scheduled original has fired schedules no copy: the user
// would see the notification a second time. An original never scheduled (the immediate path)
// still gets its copy, late or not.
TEST_F(LocalNotificationTest, ALateAnswerDoesNotDeliverAFiredNotificationAgain) {
  struct Row {
    const char* name;
    int status;
    const char* body;
    double due;
    std::size_t deliveries;  // of this identity
  };
  const Row rows[] = {
      {"split after firing", 200, R"({"phash":"ph-1","messagetext":"Final"})", 100.0, 1},
      {"failure after firing", 500, "{}", 100.0, 1},
      {"never scheduled, split late", 200, R"({"phash":"ph-1","messagetext":"Final"})", 30.0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    startRowAnsweringSplitWith(row.status, row.body);
    app()->becomeActive();
    const auto built = schedule(row.due);
    ASSERT_TRUE(built.has_value());
    // For the rows due in 100 s this sends the request. The row due in 30 s sent its own when
    // scheduled and must not send another, hence the single request expected below.
    app()->resignActive();    // requests everything outstanding at once
    // 150 s lies beyond both due times, 100 and 30, so each date has passed by the time settle
    // handles the answer.
    clock()->advance(150.0);  // fires before the answer is handled on the main queue
    settle();
    ASSERT_EQ(splitRequests().size(), 1u);

    std::vector<wrenfeather::platform::LocalNotification> seen;
    // Filtered by identity so that deliveries from earlier rows cannot count towards this one.
    for (const auto& delivered : app()->deliveredLocalNotifications()) {
      if (delivered.identity == built->identity) seen.push_back(delivered);
    }
    ASSERT_EQ(seen.size(), row.deliveries);
    EXPECT_EQ(pendingCount(built->identity), 0u);
    // Same 90 s limit as in SchedulingTable. At 100 s the original was pending and fired with
    // "Hello"; at 30 s nothing was pending, so the late copy is the first delivery and carries
    // "Final".
    const bool scheduledFirst = row.due >= 90.0;
    EXPECT_EQ(seen[0].alertBody, scheduledFirst ? "Hello" : "Final");
    EXPECT_EQ(log_->has(WFLogLevelDebug,
                        "Local notification: fired or removed before its split arrived, not "
                        "scheduled again"),
              scheduledFirst);
    // A fresh log for each row: the last row expects the "fired or removed" line to be absent, and
    // would otherwise find the one logged by the rows before it.
    log_ = RecordingLogger::install();
  }
}

// A cancellation made while the split request runs wins over the answer; the phash that answer
// carries is cancelled at the service like the phash of any scheduled notification.
TEST_F(LocalNotificationTest, ACancellationThatBeatsTheAnswerCancelsItsPhash) {
  struct Row {
    const char* name;
    bool all;
    int status;
    const char* body;
    bool cancelsPhash;
  };
  const char* split = R"({"phash":"late","splitid":"s","messagetext":"x"})";
  // A phash is cancelled when a successful split carries one, whether one or all were cancelled.
  // The 500 row sends the same body as the first, showing that a phash inside a failed answer is
  // ignored.
  const Row rows[] = {
      {"one, split", false, 200, split, true},
      {"all, split", true, 200, split, true},
      {"one, no phash", false, 200, R"({"messagetext":"x"})", false},
      {"one, failure", false, 500, split, false},
      {"all, filtered out", true, 204, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    startRowAnsweringSplitWith(row.status, row.body);
    const auto built = schedule(10.0);
    ASSERT_TRUE(built.has_value());
    if (row.all) {
      service_->cancelAllPendingLocalNotifications();
    } else {
      service_->cancelPendingLocalNotification(*built);
    }
    // The cancellation above is made before anything settles, so the answer meets an already
    // cancelled notification.
    settle();
    EXPECT_EQ(splitRequests().size(), 1u);
    EXPECT_TRUE(app()->pendingLocalNotifications().empty());
    const auto cancels = requestsTo(cancelPath());
    ASSERT_EQ(cancels.size(), row.cancelsPhash ? 1u : 0u);
    if (!row.cancelsPhash) continue;
    // The entry combines the answer's splitid, renamed absplitid, and its phash with the campaign
    // token given when scheduling.
    EXPECT_EQ(jsonBody(cancels[0])["cancellations"],
              nlohmann::json::array(
                  {{{"absplitid", "s"}, {"campaigntoken", "camp"}, {"phash", "late"}}}));
  }
}

// The handle was returned before the answer came and so has no "p". Cancelling with it must still
// reach the scheduled copy of the same identity and take the phash from there.
TEST_F(LocalNotificationTest, TheReturnedHandleCancelsTheCopyAndItsPhash) {
  answerSplitWith(200, R"({"phash":"ph-1","splitid":"s","messagetext":"x"})");
  auto built = schedule(10.0);
  settle();
  ASSERT_EQ(pendingCount(built->identity), 1u);
  service_->cancelPendingLocalNotification(*built);
  settle();
  EXPECT_EQ(pendingCount(built->identity), 0u);
  const auto cancels = requestsTo(cancelPath());
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(
      jsonBody(cancels[0])["cancellations"],
      nlohmann::json::array({{{"absplitid", "s"}, {"campaigntoken", "camp"}, {"phash", "ph-1"}}}));
}

TEST_F(LocalNotificationTest, CancellingOneAndAll) {
  // One without "p": no request, the platform cancels.
  auto plain = schedule(600.0);
  service_->cancelPendingLocalNotification(*plain);
  settle();
  EXPECT_TRUE(requestsTo(cancelPath()).empty());
  EXPECT_EQ(app()->cancelledLocalNotifications().size(), 1u);

  // All with nothing scheduled: nothing at all.
  service_->cancelAllPendingLocalNotifications();
  settle();
  // With nothing pending the platform's cancel-all is not called, so this counter stays at 0. It
  // reaches 1 and then 2 in the two cases below.
  EXPECT_EQ(app()->cancelAllLocalNotificationsCount(), 0u);
  EXPECT_TRUE(requestsTo(cancelPath()).empty());

  // All with none carrying "p": L9, all cancelled, no request.
  schedule(600.0);
  service_->cancelAllPendingLocalNotifications();
  settle();
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Local notification: no phashes to cancel"));
  EXPECT_EQ(app()->cancelAllLocalNotificationsCount(), 1u);
  EXPECT_TRUE(requestsTo(cancelPath()).empty());

  // Mixed with the application's own: one request for every notification with "p".
  schedule(600.0, "c", nlohmann::json{{"p", "lib"}, {"wf_data", {{"phash", "lib"}}}});
  // The application's own notifications were not built by the service: this one has "p" but no
  // wf_data, and the next has neither. Cancelling all covers them too.
  wrenfeather::platform::LocalNotification own;
  own.fireDate = clock()->now() + 900;
  own.userInfo = {{"p", "own"}};
  app()->scheduleLocalNotification(own);
  wrenfeather::platform::LocalNotification ownWithout;
  ownWithout.fireDate = clock()->now() + 900;
  app()->scheduleLocalNotification(ownWithout);
  // The cancel request is made to fail so that the failure line, which lists the affected entries,
  // can be checked; the notifications must be gone regardless.
  standIn_.script("POST", cancelPath(), answer(500, "{}"));
  service_->cancelAllPendingLocalNotifications();
  settle();
  EXPECT_EQ(app()->cancelAllLocalNotificationsCount(), 2u);
  EXPECT_TRUE(app()->pendingLocalNotifications().empty());
  const auto cancels = requestsTo(cancelPath());
  ASSERT_EQ(cancels.size(), 1u);
  const auto body = jsonBody(cancels[0]);
  // Each notification with "p" adds its wf_data to the list, or an empty object if it has none. So
  // "lib" gives its phash, "own" gives {}, and the one without "p" adds nothing.
  EXPECT_EQ(body["cancellations"],
            nlohmann::json::array({{{"phash", "lib"}}, nlohmann::json::object()}));
  EXPECT_EQ(body["appkey"], kAppKey);
  EXPECT_EQ(body["trackingid"], settings_->trackingId());
  EXPECT_TRUE(body.contains("lv"));
  EXPECT_FALSE(body.contains("app_key"));
  ASSERT_TRUE(body["deviceData"].is_object());
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Failed to cancel phashes for local notification(s): "
                        R"([{"phash":"lib"},{}])"));
}

// The flag follows the application state alone and is raised just for Inactive. The phash is
// stored when the state is Inactive and "p" is text, so 42 raises the flag but stores nothing.
TEST_F(LocalNotificationTest, OpenedNotification) {
  struct Row {
    wrenfeather::platform::ApplicationState state;
    nlohmann::json p;  // null: none
    std::optional<std::string> stored;
    bool flag;
  };
  const Row rows[] = {
      {wrenfeather::platform::ApplicationState::Inactive, "ph-open", "ph-open", true},
      {wrenfeather::platform::ApplicationState::Active, "ph-open", std::nullopt, false},
      {wrenfeather::platform::ApplicationState::Background, "ph-open", std::nullopt, false},
      {wrenfeather::platform::ApplicationState::Inactive, 42, std::nullopt, true},
      {wrenfeather::platform::ApplicationState::Inactive, nullptr, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.p.dump());
    // Phash and flag are reset for each row, since the first row sets both and the next expects
    // neither.
    settings_->setPhash(std::nullopt);
    notificationOpen_->set(false);
    app()->setState(row.state);
    wrenfeather::platform::LocalNotification opened;
    opened.userInfo = {{"wf_notification", true}};
    if (!row.p.is_null()) opened.userInfo["p"] = row.p;
    service_->applicationDidAcceptLocalNotification(app(), opened);
    EXPECT_EQ(notificationOpen_->isRaised(), row.flag);
    EXPECT_EQ(settings_->phash(), row.stored);
    EXPECT_FALSE(
        log_->messages(WFLogLevelDebug, "Local notification: user opened notification {").empty());
  }
}

TEST_F(LocalNotificationTest, EachBackgroundTaskEndsOnceEvenWhenItExpiresFirst) {
  // The 0.3 s delay keeps the answers back long enough for the background tasks to expire while
  // their requests are still running.
  StandInAnswer slow = answer(200, R"({"phash":"p"})");
  slow.delaySeconds = 0.3;
  standIn_.script("POST", kSplitPath, slow);
  schedule(10.0);
  schedule(600.0);
  service_->createPhashForOutstandingNotificationDueIn(1e9);
  // Expiry ends the tasks first and the completions follow during settle. A completion that ended
  // its task again would be a second end for the same task.
  app()->expireBackgroundTasks();
  pump();
  settle();
  EXPECT_EQ(app()->outstandingBackgroundTasks(), 0u);
  EXPECT_EQ(app()->misuseCount(), 0u);
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);

  // And without expiry: every task ends by its own completion, once.
  schedule(10.0);
  service_->createPhashForOutstandingNotificationDueIn(1e9);
  settle();
  EXPECT_EQ(app()->outstandingBackgroundTasks(), 0u);
  EXPECT_EQ(app()->misuseCount(), 0u);
}

}  // namespace
