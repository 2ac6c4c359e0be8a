#include <filesystem>
#include <string>
#include <vector>

#include "Categories/NSString+WFUtils.h"
#include "Core/WFError.h"
#include "InboxFixture.h"

namespace {

class InboxServiceTest : public InboxFixture {
 protected:
  // The schema is in place before the service exists, so a test can store rows that the service
  // then finds when it starts.
  void SetUp() override {
    InboxFixture::SetUp();
    createSchema();
  }

  std::vector<std::uint64_t> listedIds(const WFInboxService::MessageList& list) {
    std::vector<std::uint64_t> ids;
    for (const auto& m : list) ids.push_back(m->messageId());
    return ids;
  }
  WFInboxService::MessageList list() {
    WFInboxService::MessageList out;
    // Writing to a local by reference works because onWorkQueue() waits for the task to finish.
    onWorkQueue([&] { out = service_->getInboxList(trackingId()); });
    return out;
  }
  long unread() {
    // Starts at -1, which no count can be, so a task that did not run is not mistaken for an empty
    // inbox.
    long out = -1;
    onWorkQueue([&] { out = service_->getUnreadCount(trackingId()); });
    return out;
  }
  // Searches the whole test's requests and gives a default one if there is none. Unlike
  // inboxRequests() it consumes nothing, so the two can be used in either order.
  RecordedRequest lastInboxRequest() {
    RecordedRequest last;
    for (const auto& r : standIn_.requests()) {
      if (r.path.find("/rich/mailbox") != std::string::npos) last = r;
    }
    return last;
  }
  // The events sent so far: (type, label, phash).
  std::vector<std::vector<std::string>> events() {
    // Grows over the whole test. A key missing from the payload gives an empty string, as does one
    // sent empty.
    std::vector<std::vector<std::string>> out;
    for (const auto& request : eventRequests()) {
      const auto body = formPayload(request);
      out.push_back(
          {body.value("event_type", ""), body.value("event_label", ""), body.value("phash", "")});
    }
    return out;
  }
};

constexpr std::int64_t kNow = 1'700'000'000;  // the fixture clock's start

// A row counts as live only if its end lies strictly after now, so ends of 0 and of exactly now
// both drop out. The list goes by creation time, newest first, and shows id 4 once, through its
// row created at 200. The other user's row 6 does not appear, and 2^63 comes back unsigned
// although the column holds it as a negative number.
TEST_F(InboxServiceTest, ListAndCountKeepUnexpiredRowsOncePerId) {
  store({.id = 1, .end = 0});                   // the service sent no end
  store({.id = 2, .end = kNow});                // ends this very second
  store({.id = 3, .end = kNow - 10});           // expired
  store({.id = 4, .read = 0, .created = 100});  // first row of id 4 in table order
  store({.id = 4, .read = 1, .created = 200});  // first of id 4 in the list's order
  store({.id = 5, .read = 0, .created = 150});
  store({.id = std::uint64_t{1} << 63, .created = 150});  // negative as a signed column
  store({.id = 6, .trackingId = std::string("someone else"), .read = 1, .created = 300});
  makeService();

  const auto messages = list();
  EXPECT_EQ(listedIds(messages), (std::vector<std::uint64_t>{4, 5, std::uint64_t{1} << 63}));
  EXPECT_EQ(messages[0]->read(), 1);
  EXPECT_EQ(messages[0]->created(), 200.0);
  // Id 4 counts from its first row in table order (unread), 5 and 2^63 are unread.
  EXPECT_EQ(unread(), 3);

  clock()->setNow(2'000'000'000);  // every END has passed
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(unread(), 0);
}

// Percent escapes and entities are each decoded once: &amp;lt; becomes &lt; and not <, and
// &eacute; becomes the UTF-8 bytes C3 A9. The incomplete escape in "50%" yields no content at all.
// Metadata that does not parse becomes an empty object, whereas a NULL column gives no value, so
// callers can tell the two apart.
TEST_F(InboxServiceTest, ListedMessageCarriesDecodedContentAndMetadata) {
  store({.id = 9,
         .content = "%3Cp%3E&eacute;&amp;lt;%3C/p%3E",
         .cardUrl = "https://c/1.png",
         .metadata = R"({"k":[1,2]})"});
  store({.id = 10, .content = "50%", .created = 10, .metadata = "not json"});
  store({.id = 11, .content = std::nullopt, .created = 5, .metadata = std::nullopt});
  makeService();

  const auto messages = list();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]->htmlContent(), std::string(VIEWPORT_META_TAG) + "<p>\xC3\xA9&lt;</p>");
  EXPECT_EQ(messages[0]->metadata(), nlohmann::json({{"k", {1, 2}}}));
  EXPECT_EQ(messages[0]->cardImage(), "https://c/1.png");
  EXPECT_EQ(messages[0]->subject(), "Subject");
  EXPECT_EQ(messages[0]->phash(), "ph");
  EXPECT_EQ(messages[0]->end(), 2'000'000'000.0);
  EXPECT_EQ(messages[0]->cardBackgroundColor(), "#FFFFFF");
  EXPECT_FALSE(messages[1]->htmlContent().has_value());
  EXPECT_EQ(messages[1]->metadata(), nlohmann::json::object());
  EXPECT_FALSE(log_->messages(WFLogLevelError).empty());
  EXPECT_FALSE(messages[2]->htmlContent().has_value());
  EXPECT_FALSE(messages[2]->metadata().has_value());
  EXPECT_EQ(messages[2]->service().lock(), service_);
}

TEST_F(InboxServiceTest, ThrottleAnswersFromTheStoreWithinTheLimitOnly) {
  scriptState({{"synchronisation_complete", true}, {"notification", nlohmann::json::array()}});
  makeService();
  // inboxRequests() returns only what came since its last call, so every use of this counter
  // covers just the step before it.
  auto stateRequests = [this] {
    int n = 0;
    for (const auto& r : inboxRequests()) n += r == "GET /rich/mailbox";
    return n;
  };

  getMessages();
  EXPECT_EQ(stateRequests(), 1) << "never synchronised";
  // The log shows whole seconds cut off, so 29.5 reads as 29. The extra 0.5 below brings the gap
  // to 30, where the limit no longer holds requests back.
  advance(29.5);
  EXPECT_EQ(getMessages().size(), 1u);
  EXPECT_EQ(stateRequests(), 0) << "within the limit";
  EXPECT_TRUE(
      log_->has(WFLogLevelDebug, "Inbox: last sync occured 29 seconds ago, limit set to 30"));
  advance(0.5);
  getMessages();
  EXPECT_EQ(stateRequests(), 1) << "exactly at the limit";

  // The clock has not moved since the last synchronisation, so only the change of tracking id can
  // let this request through.
  settings_->setTrackingId(std::string("@WF@another-user"));
  getMessages();
  EXPECT_EQ(stateRequests(), 1) << "another tracking id";

  standIn_.script("GET", "/config/.*",
                  answer(200, R"({"configs":{"rich_inbox":{"sync_time_limit_s":0}}})"));
  config_->loadConfigWithCompletion(nullptr);
  // The new limit has to be loaded before the next call. With 0, even a gap of no time at all is
  // enough to ask the service again.
  settle();
  getMessages();
  EXPECT_EQ(stateRequests(), 1) << "limit 0";
}

// The first open sets READ, tells the service and sends a Read event; the second finds the row
// read and sends only a Re-Read event. The count stays at 1 because message 8 is untouched.
TEST_F(InboxServiceTest, OpenMarksReadOnceThenOnlyReportsReRead) {
  store({.id = 7});
  store({.id = 8});
  makeService();
  settings_->setPhash(std::string("before"));

  auto [error, count] = open(message(7, "ph-7"));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(settings_->phash(), "ph-7");
  EXPECT_EQ(scalar("SELECT READ FROM RICH_INBOX WHERE NOTIF_ID = 7"), 1);
  EXPECT_EQ(inboxRequests(), std::vector<std::string>{"PUT /rich/mailbox/messages/7"});
  EXPECT_EQ(jsonBody(lastInboxRequest()), nlohmann::json({{"read", true}}));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox: updated message 7 in local DB"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox: message 7 marked as read remotely"));

  // Cleared so that the check below proves a repeated open sets the value again.
  settings_->setPhash(std::nullopt);
  std::tie(error, count) = open(message(7, "ph-7"), "Home");
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(settings_->phash(), "ph-7");
  EXPECT_TRUE(inboxRequests().empty());

  // The source page sits between "Rich " and " Message", so an empty page leaves two spaces in the
  // first label.
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{
                          {"Read", "Rich  Message Opened", "ph-7"},
                          {"Re-Read", "Rich Home Message Re-Read", "ph-7"}}));
}

// With no row to update, the open is still treated as a first read: no error, a PUT and a Read
// event.
TEST_F(InboxServiceTest, OpeningAMessageThatIsNotStoredStillReportsIt) {
  makeService();
  auto [error, count] = open(message(99), "Inbox");
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(inboxRequests(), std::vector<std::string>{"PUT /rich/mailbox/messages/99"});
  EXPECT_EQ(events(),
            (std::vector<std::vector<std::string>>{{"Read", "Rich Inbox Message Opened", "ph"}}));
}

// One delete removes both rows with id 8 but leaves a single trash row, and the count of 1 is
// message 9.
TEST_F(InboxServiceTest, DeleteRemovesRowsAndKeepsTheIdInTheTrash) {
  store({.id = 8});
  store({.id = 8, .created = 5});
  store({.id = 9});
  makeService();

  auto [error, count] = remove(message(8, "ph-8"));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_INBOX"), std::vector<std::string>{"9"});
  EXPECT_EQ(column("SELECT NOTIF_ID || ' ' || TRACKING_ID FROM RICH_TRASH"),
            std::vector<std::string>{"8 " + trackingId()});
  EXPECT_EQ(inboxRequests(), std::vector<std::string>{"PUT /rich/mailbox/messages/8"});
  EXPECT_EQ(jsonBody(lastInboxRequest()), nlohmann::json({{"deleted", true}}));

  // Not stored (any more): no error, the trash keeps one row, the service and event still hear.
  std::tie(error, count) = remove(message(8, std::nullopt));
  EXPECT_EQ(error, nullptr);
  std::tie(error, count) = remove(message(12, "ph-12"));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_TRASH ORDER BY NOTIF_ID"),
            (std::vector<std::string>{"8", "12"}));
  // The second delete logs the line again even though the trash already held the id and gained no
  // row.
  EXPECT_EQ(log_->messages(WFLogLevelDebug, "Inbox: message 8 added to trash table").size(), 2u);
  EXPECT_EQ(inboxRequests().size(), 2u);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"Delete", "Inbox Message Deleted", "ph-8"}));
  EXPECT_EQ(sent[2], (std::vector<std::string>{"Delete", "Inbox Message Deleted", "ph-12"}));
}

TEST_F(InboxServiceTest, AFailedTrashWriteIsLoggedWithSQLitesReason) {
  store({.id = 8});
  exec("DROP TABLE RICH_TRASH");
  makeService();
  auto [error, count] = remove(message(8));
  EXPECT_EQ(error, nullptr) << "the row itself was deleted";
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(log_->has(WFLogLevelError, "Inbox: unable to add message 8 to trash table"));
  EXPECT_TRUE(log_->has(WFLogLevelError, "sqlite3_errmsg - no such table: RICH_TRASH"));
  EXPECT_EQ(log_->messages(WFLogLevelError, "sqlite3_errcode - ").size(), 1u);
}

// The service is made while the file is still usable, then the file is swapped for a folder. Later
// calls notice because they open the database anew. Reads fall back to an empty list and a count
// of 0.
TEST_F(InboxServiceTest, UnopenableFileGivesInboxErrorsAndStillReports) {
  makeService();
  // A folder where the file should be: SQLite cannot open it.
  std::filesystem::remove(databaseFile());
  std::filesystem::create_directory(databaseFile());

  auto [openError, openCount] = open(message(3));
  ASSERT_NE(openError, nullptr);
  EXPECT_EQ(openError->domain, WFErrorDomainInbox);
  EXPECT_EQ(openError->code, 0);
  EXPECT_TRUE(openError->userInfo.contains("sqlite3_errcode"));
  EXPECT_EQ(openCount, 0);

  auto [deleteError, deleteCount] = remove(message(3));
  ASSERT_NE(deleteError, nullptr);
  EXPECT_EQ(deleteError->domain, WFErrorDomainInbox);
  EXPECT_EQ(deleteCount, 0);

  EXPECT_EQ(log_->messages(WFLogLevelError, "Inbox: unable to open the local DB").size(), 2u);
  EXPECT_EQ(inboxRequests(), (std::vector<std::string>{"PUT /rich/mailbox/messages/3",
                                                       "PUT /rich/mailbox/messages/3"}));
  EXPECT_EQ(events().size(), 2u);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(unread(), 0);
}

// The trigger's text "no" becomes the error's description and the failed step's code goes into
// userInfo. The row stays unread, hence a count of 1, yet the PUT is still sent.
TEST_F(InboxServiceTest, FailedUpdateStepCarriesTheStepResult) {
  store({.id = 7});
  makeService();
  // The row is there but the update cannot finish.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON RICH_INBOX BEGIN SELECT RAISE(ABORT, 'no'); END");

  auto [error, count] = open(message(7));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, WFErrorDomainInbox);
  EXPECT_EQ(error->description, "no");
  EXPECT_EQ(error->userInfo.value("sqlite3_step result", 0), SQLITE_CONSTRAINT);
  EXPECT_TRUE(
      log_->has(WFLogLevelError, "Inbox: encountered error when updating message 7 in local DB"));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(inboxRequests().size(), 1u);
}

// Passes null to all three calls. The trash row at the end shows that the work was done and not
// skipped for want of a completion.
TEST_F(InboxServiceTest, AbsentCompletionsAreNeverCalled) {
  store({.id = 7});
  makeService();
  service_->openInboxMessage(message(7), nullptr);
  service_->deleteInboxMessage(message(7), nullptr);
  service_->getInboxMessagesWithCompletionHandler(nullptr);
  waitIdle();
  EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_TRASH"), std::vector<std::string>{"7"});
}

}  // namespace
