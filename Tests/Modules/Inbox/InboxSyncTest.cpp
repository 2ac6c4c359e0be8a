#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "Categories/NSString+WFUtils.h"
#include "InboxFixture.h"

namespace {

using json = nlohmann::json;

class InboxSyncTest : public InboxFixture {
 protected:
  // Rows and trash entries are planted before makeService(), so the tables have to exist by then.
  void SetUp() override {
    InboxFixture::SetUp();
    createSchema();
  }

  // Takes any JSON value as the list, not only an array, so that a test can send a malformed one.
  static json complete(json list) {
    return {{"synchronisation_complete", true}, {"notification", std::move(list)}};
  }
  static std::vector<std::uint64_t> ids(const WFInboxService::MessageList& list) {
    std::vector<std::uint64_t> out;
    for (const auto& m : list) out.push_back(m->messageId());
    return out;
  }
  // Ordered by the table's own ID column and not by NOTIF_ID, so the result does not depend on how
  // large message ids compare.
  std::vector<std::string> storedIds() {
    return column("SELECT NOTIF_ID FROM RICH_INBOX ORDER BY ID");
  }
  // The stateHash query value of the state requests received so far.
  std::vector<std::string> stateHashes() {
    std::vector<std::string> out;
    for (const auto& request : standIn_.requests()) {
      // "/rich/mailbox" is 13 characters long, and comparing the end of the path leaves out
      // /rich/mailbox/messages/11 and the like. The length test comes first because a shorter path
      // would make the subtraction wrap around.
      if (request.path.size() < 13 ||
          request.path.substr(request.path.size() - 13) != "/rich/mailbox") {
        continue;
      }
      const auto at = request.query.find("stateHash=");
      const auto end = request.query.find('&', at);
      // Skips the 10 characters of "stateHash=". For stateHash=abc&x=1, at is 0 and end is 13,
      // which leaves 3 characters. If the value comes last, end is npos and substr stops at the
      // end of the string.
      out.push_back(request.query.substr(at + 10, end - at - 10));
    }
    return out;
  }
};

// Two new messages give two calls, the second with the full list, newest first. The order in which
// the fetches end is not fixed, so only the size of the first delivery is checked.
TEST_F(InboxSyncTest, TwoNewMessagesAreStoredAndDeliveredOneByOne) {
  scriptState(complete({{{"id", 11}, {"read", 0}}, {{"id", 12}, {"read", 0}}}));
  scriptMessage(11, messageAnswer(11, 1'650'000'000));
  scriptMessage(12, messageAnswer(12, 1'660'000'000));
  makeService();

  const auto deliveries = getMessages();

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].messages.size(), 1u);
  EXPECT_EQ(deliveries[0].unread, 1);
  EXPECT_EQ(ids(deliveries[1].messages), (std::vector<std::uint64_t>{12, 11}));
  EXPECT_EQ(deliveries[1].unread, 2);
  const auto& first = deliveries[1].messages[1];
  EXPECT_EQ(first->subject(), "Subject 11");
  EXPECT_EQ(first->htmlContent(), std::string(VIEWPORT_META_TAG) + "Body 11");
  EXPECT_EQ(first->cardBackgroundColor(), "#102030");
  EXPECT_EQ(first->metadata(), json({{"k", "v"}}));

  // An empty store still sends a hash, that of the compact JSON with an empty list.
  EXPECT_EQ(stateHashes(), std::vector<std::string>{wf_md5(R"({"notification":[]})")});
  auto requests = inboxRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /rich/mailbox");
  // The state request always comes first, so only the message requests after it are sorted.
  std::sort(requests.begin() + 1, requests.end());
  EXPECT_EQ(requests[1], "GET /rich/mailbox/messages/11");
  EXPECT_EQ(requests[2], "GET /rich/mailbox/messages/12");
  // Stored as received, for this tracking id.
  EXPECT_EQ(column("SELECT CONTENT || '|' || METADATA || '|' || TRACKING_ID || '|' || END FROM "
                   "RICH_INBOX WHERE NOTIF_ID = 11"),
            std::vector<std::string>{"Body%2011|{\"k\":\"v\"}|" + trackingId() + "|2000000000"});
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox: inserted message 11 into local DB"));
  EXPECT_EQ(service_->lastSyncTrackingId(), trackingId());
}

// The hash covers duplicates and expired rows too, so id 40 appears twice. Rows run from the
// highest stored id down, and 2^63 comes last because the signed column holds it as a negative
// number, though the JSON writes it unsigned.
TEST_F(InboxSyncTest, StateHashDescribesTheStoredRowsInIdOrder) {
  store({.id = 3, .read = 1});
  store({.id = 40});
  store({.id = std::uint64_t{1} << 63});
  store({.id = 40, .end = 0});
  scriptState(complete({{{"id", 3}, {"read", 1}},
                        {{"id", 40}, {"read", 0}},
                        {{"id", std::uint64_t{1} << 63}, {"read", 0}}}));
  makeService();
  getMessages();
  EXPECT_EQ(stateHashes(), std::vector<std::string>{wf_md5(
                               R"({"notification":[{"id":40,"read":0},{"id":40,"read":0},)"
                               R"({"id":3,"read":1},{"id":9223372036854775808,"read":0}]})")});
}

// Read on either side wins. Message 21 is read only locally, so the service is told; 22 is read
// only remotely, so the row is updated without a request.
TEST_F(InboxSyncTest, ReadStatesMergeBothWays) {
  store({.id = 21, .read = 1});
  store({.id = 22, .read = 0});
  store({.id = 23, .read = 0});
  scriptState(complete(
      {{{"id", 21}, {"read", 0}}, {{"id", 22}, {"read", 1}}, {{"id", 23}, {"read", "1"}}}));
  makeService();

  const auto deliveries = getMessages();

  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].unread, 1);  // 23: a text read state counts as 0
  EXPECT_EQ(column("SELECT READ FROM RICH_INBOX ORDER BY NOTIF_ID"),
            (std::vector<std::string>{"1", "1", "0"}));
  EXPECT_EQ(inboxRequests(),
            (std::vector<std::string>{"GET /rich/mailbox", "PUT /rich/mailbox/messages/21"}));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox: updated message 22 in local DB"));
}

// Only a list that is an array can remove rows, and an empty array removes them all. A missing or
// malformed list leaves the store alone, so a bad answer cannot wipe the inbox.
TEST_F(InboxSyncTest, ServiceListDecidesWhatStays) {
  struct Case {
    const char* what;
    json answer;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"one removed remotely", complete({{{"id", 31}, {"read", 0}}}), {"31"}},
      {"empty list removes all", complete(json::array()), {}},
      {"no list removes nothing", {{"synchronisation_complete", true}}, {"31", "32"}},
      {"a list that is not an array removes nothing", complete("31"), {"31", "32"}},
      {"answer that is not an object", json::array({1, 2}), {"31", "32"}},
  };
  makeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM RICH_INBOX");
    store({.id = 31});
    store({.id = 32});
    scriptState(c.answer);
    // All cases share one service, so without this step every case after the first would be
    // answered from the store and its script not used.
    advance(31);  // past the throttle
    const auto deliveries = getMessages();
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(storedIds(), c.kept);
  }
}

// The id is listed twice but brings one PUT and no fetch. The trash entry outlives the run, so the
// next synchronisation sends the delete again.
TEST_F(InboxSyncTest, TrashedIdsAreDeletedRemotelyAndNeverFetched) {
  exec("INSERT INTO RICH_TRASH (NOTIF_ID, TRACKING_ID) VALUES (41, '" + trackingId() + "')");
  scriptState(complete({{{"id", 41}, {"read", 0}}, {{"id", 41}, {"read", 0}}}));
  makeService();

  getMessages();
  EXPECT_EQ(inboxRequests(),
            (std::vector<std::string>{"GET /rich/mailbox", "PUT /rich/mailbox/messages/41"}));
  // Index 1 is the second request of the whole test, the PUT that follows the first state request.
  EXPECT_EQ(jsonBody(standIn_.requests()[1]), json({{"deleted", true}}));
  advance(31);
  getMessages();
  EXPECT_EQ(inboxRequests().size(), 2u) << "deleted again at each synchronisation";
  EXPECT_TRUE(storedIds().empty());
}

// The scripted answer is never final and keeps naming a next hash, so only the service's own cap
// ends the chain. The first hash is computed from the store; the following ones repeat what the
// answer gave.
TEST_F(InboxSyncTest, StateRequestsStopAfterTwentyTwoAndKeepTheStore) {
  store({.id = 51});
  scriptState({{"synchronisation_complete", false},
               {"state_hash", "next-hash"},
               {"notification", json::array()}});
  makeService();

  const auto deliveries = getMessages();

  const auto hashes = stateHashes();
  ASSERT_EQ(hashes.size(), 22u);
  EXPECT_EQ(hashes[1], "next-hash");
  EXPECT_EQ(hashes[21], "next-hash");
  // The 22nd answer is not final: its empty list removes nothing.
  EXPECT_EQ(storedIds(), std::vector<std::string>{"51"});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(ids(deliveries[0].messages), std::vector<std::uint64_t>{51});
}

// An answer that is neither final nor names a next hash ends the chain after one request. Its
// empty list is not applied, so message 52 stays.
TEST_F(InboxSyncTest, ChainWithoutNextHashEndsWithTheStoredList) {
  store({.id = 52});
  scriptState({{"synchronisation_complete", false}, {"notification", json::array()}});
  makeService();
  const auto deliveries = getMessages();
  EXPECT_EQ(stateHashes().size(), 1u);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(storedIds(), std::vector<std::string>{"52"});
}

// A failed run also sets the time of the last sync, so a failing service is not asked again on
// every call.
TEST_F(InboxSyncTest, FailedStateRequestDeliversTheStoreOnceAndStartsTheThrottle) {
  store({.id = 61});
  scriptState(json::object(), 500);
  makeService();

  const auto deliveries = getMessages();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(ids(deliveries[0].messages), std::vector<std::uint64_t>{61});
  ASSERT_TRUE(service_->lastSync().has_value());
  // Drops the first run's requests, so the check below sees only those of the second call.
  inboxRequests();
  getMessages();
  EXPECT_TRUE(inboxRequests().empty());
}

// The row takes its id from the answer's body, so asking for 71 stores 72. The next state list
// names only 71, which makes 72 a removed message and 71 a new one.
TEST_F(InboxSyncTest, AnswerIdIsStoredEvenWhenItDiffersFromTheRequest) {
  scriptState(complete({{{"id", 71}, {"read", 0}}}));
  scriptMessage(71, messageAnswer(72));
  makeService();
  EXPECT_EQ(getMessages().size(), 1u);
  EXPECT_EQ(storedIds(), std::vector<std::string>{"72"});

  // The next synchronisation removes 72 and asks for 71 again.
  scriptMessage(71, messageAnswer(71));
  advance(31);
  inboxRequests();
  const auto deliveries = getMessages();
  EXPECT_EQ(storedIds(), std::vector<std::string>{"71"});
  EXPECT_EQ(inboxRequests(),
            (std::vector<std::string>{"GET /rich/mailbox", "GET /rich/mailbox/messages/71"}));
  ASSERT_EQ(deliveries.size(), 1u);
}

// Nothing gets stored, so no fetch brings a delivery of its own and the closing call is the only
// one. Message 80 is already there and is not fetched.
TEST_F(InboxSyncTest, FailedFetchesLeaveOneCallAtTheEnd) {
  store({.id = 80});
  scriptState(complete({{{"id", 80}, {"read", 0}},
                        {{"id", 81}, {"read", 0}},
                        {{"id", 82}, {"read", 0}},
                        {{"id", 83}, {"read", 0}}}));
  scriptMessage(81, json::object(), 404);
  scriptMessage(82, json::array({1}));  // not an object
  // Scripted directly because scriptMessage() takes a JSON value and cannot send a body that fails
  // to parse.
  standIn_.script("GET", ".*/rich/mailbox/messages/83", answer(200, "{not json"));
  makeService();

  const auto deliveries = getMessages();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(ids(deliveries[0].messages), std::vector<std::uint64_t>{80});
  for (const char* id : {"81", "82", "83"}) {
    EXPECT_TRUE(
        log_->has(WFLogLevelWarn, std::string("Inbox: no data returned for message ") + id));
  }
}

// Four odd list entries lead to three rows: two with id 0 and one with the largest unsigned id,
// which the signed column shows as -1. Numbers out of range are clamped, so 1e300 becomes
// 9223372036854775807, while a text read state counts as 0. Wrong types for subject, content and
// metadata become NULL, but a null nested inside a metadata object is kept.
TEST_F(InboxSyncTest, AnswerValuesOfTheWrongTypeAreStoredAsNothing) {
  scriptState(complete({"not an object", {{"id", "91"}}, {{"id", 1e30}}, {{"id", -1}}}));
  scriptMessage(0, {{"id", 0},
                    {"sline", 5},
                    {"content", json::array()},
                    {"read", "x"},
                    {"end", 1e300},
                    {"created", -1e300},
                    {"meta_data", "text"}});
  scriptMessage(std::numeric_limits<std::uint64_t>::max(),
                {{"id", std::numeric_limits<std::uint64_t>::max()},
                 {"end", 2'000'000'000},
                 {"meta_data", {{"deep", {{"x", nullptr}}}}}});
  makeService();

  const auto deliveries = getMessages();

  // The ifnull calls are needed because joining a NULL with || would turn the whole line into
  // NULL.
  EXPECT_EQ(column("SELECT NOTIF_ID || ' ' || ifnull(SUBJECT,'NULL') || ' ' || "
                   "ifnull(CONTENT,'NULL') || ' ' || READ || ' ' || END || ' ' || CREATED || ' ' "
                   "|| ifnull(METADATA,'NULL') FROM RICH_INBOX ORDER BY NOTIF_ID DESC"),
            (std::vector<std::string>{"0 NULL NULL 0 9223372036854775807 -9223372036854775808 NULL",
                                      "0 NULL NULL 0 9223372036854775807 -9223372036854775808 NULL",
                                      "-1 NULL NULL 0 2000000000 0 {\"deep\":{\"x\":null}}"}));
  ASSERT_FALSE(deliveries.empty());
  // The two rows with id 0 are listed once. They come last because their creation time was clamped
  // to the lowest value, below the 0 of the other row.
  EXPECT_EQ(ids(deliveries.back().messages),
            (std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 0}));
}

TEST_F(InboxSyncTest, EachDeliveryIsTheWholeListAsItStoodInListOrder) {
  // Stored rows of the same tracking id: one that the new ones sort around, and one the service
  // still lists. Answers arrive in any order; each delivery must be the sorted list with one more
  // message than the one before.
  store({.id = 20, .created = 1'655'000'000});
  const std::vector<std::pair<std::uint64_t, std::int64_t>> fresh = {
      {21, 1'650'000'000}, {22, 1'670'000'000}, {23, 1'660'000'000}, {24, 1'655'000'000}};
  json list = json::array({{{"id", 20}, {"read", 0}}});
  for (const auto& [id, created] : fresh) {
    list.push_back({{"id", id}, {"read", 0}});
    scriptMessage(id, messageAnswer(id, created));
  }
  scriptState(complete(list));
  makeService();

  const auto deliveries = getMessages();

  ASSERT_EQ(deliveries.size(), fresh.size());
  std::vector<std::uint64_t> previous{20};
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto listed = ids(deliveries[i].messages);
    ASSERT_EQ(listed.size(), i + 2);
    EXPECT_EQ(deliveries[i].unread, static_cast<long>(i + 2));
    for (std::size_t k = 1; k < deliveries[i].messages.size(); ++k) {
      const auto& before = deliveries[i].messages[k - 1];
      const auto& after = deliveries[i].messages[k];
      EXPECT_TRUE(
          before->created() > after->created() ||
          (before->created() == after->created() && before->messageId() > after->messageId()));
    }
    for (const std::uint64_t id : previous) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
    }
    previous = listed;
  }
  EXPECT_EQ(previous, (std::vector<std::uint64_t>{22, 23, 24, 20, 21}));
}

TEST_F(InboxSyncTest, OverlappingRunsEachCallTheirOwnCompletion) {
  // Run A asks for message 1, whose answer comes late and fails; meanwhile run B, started once
  // A's wait timed out, stores message 2.
  scriptState(complete({{{"id", 1}, {"read", 0}}}));
  StandInAnswer late = answer(404, "{}");
  // This delay is in real time, while the service's wait follows the fixture clock. That lets the
  // wait run out before the answer arrives.
  late.delaySeconds = 1.5;
  standIn_.script("GET", ".*/rich/mailbox/messages/1", late);
  makeService();

  // Shared with the callback, which may run long after this call has returned.
  auto first = std::make_shared<std::vector<Delivery>>();
  service_->getInboxMessagesWithCompletionHandler(
      [first](WFInboxService::MessageList list, long n) {
        first->push_back({list, n});
      });
  ASSERT_TRUE(standIn_.waitForRequests(2, 10.0));  // A's state and message requests
  // Run A must already be waiting on the clock, or the advance would pass before its wait began
  // and would not end it.
  ASSERT_TRUE(clock()->waitForWaiters(1));
  clock()->advance(WFInboxService::kSyncWaitSeconds + 1);

  scriptState(complete({{{"id", 2}, {"read", 0}}}));
  scriptMessage(2, messageAnswer(2));
  // Also waits for A's late answer, since it returns only when every request has been answered.
  const auto second = getMessages();

  EXPECT_EQ(second.size(), 1u);
  ASSERT_EQ(first->size(), 1u) << "run A must still call back once";
  // A reads the store when it finishes, so it delivers the message that B stored and not its own,
  // which failed.
  EXPECT_EQ(ids((*first)[0].messages), std::vector<std::uint64_t>{2});
}

}  // namespace
