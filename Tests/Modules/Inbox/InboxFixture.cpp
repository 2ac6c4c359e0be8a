/*
 * Builds the inbox service on the tracking fixture's collaborators and turns its asynchronous
 * calls into blocking ones. A request goes out with a completion that writes to shared state,
 * waitIdle drains the queues, and the helper returns what arrived. The SQL helpers bypass the
 * service and open a short-lived connection of their own to the database file. Tests must call
 * makeService before any helper that sends a request or waits on a queue.
 */
#include "InboxFixture.h"

#include "Modules/Inbox/WFInboxDatabaseManager.h"
#include "Platform/Dispatch.h"

namespace {

// Closes the handle on every way out, including the early return of a failed ASSERT. sqlite3_open
// creates a missing file, so rows can be written before a service exists. Statements must be
// finalized before this object goes, or the close is refused.
struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~Connection() { sqlite3_close(db); }
};

}  // namespace

// The base comes first, because it provides the settings, builders and session passed on here.
void InboxFixture::SetUp() {
  TrackingFixture::SetUp();
  events_ = std::make_shared<WFEventService>(settings_, urlBuilder_, payloadBuilder_, urlSession_);
  config_ = std::make_shared<WFConfigService>(settings_, urlBuilder_, urlSession_);
}

void InboxFixture::TearDown() {
  // waitIdle uses the service's queues, and some tests never make a service.
  if (service_) waitIdle();
  // The service is released before the collaborators it was given, and all of them before the base
  // fixture takes down what they use.
  service_.reset();
  events_.reset();
  config_.reset();
  TrackingFixture::TearDown();
}

void InboxFixture::makeService() {
  service_ =
      std::make_shared<WFInboxService>(settings_, events_, config_, urlBuilder_, urlSession_);
  // The schema check is the first task on this queue, so the tables exist once the barrier
  // returns.
  service_->backgroundQueue()->barrier();
}

void InboxFixture::onWorkQueue(const std::function<void()>& task) {
  service_->backgroundQueue()->sync(task);
}

void InboxFixture::waitIdle() {
  // A request's work may hop between the queues and the HTTP client a few times.
  for (int round = 0; round < 4; ++round) {
    // One round drains the sync queue, then the work queue, then the rest. Work that hops back to
    // an earlier queue is picked up in the next round.
    service_->inboxSyncQueue()->barrier();
    service_->backgroundQueue()->barrier();
    settle();
  }
}

std::vector<InboxFixture::Delivery> InboxFixture::getMessages() {
  // Held by shared pointer, so a completion that comes after this function has returned still
  // writes to live memory.
  auto deliveries = std::make_shared<std::vector<Delivery>>();
  service_->getInboxMessagesWithCompletionHandler(
      [deliveries](WFInboxService::MessageList messages, long unread) {
        EXPECT_TRUE(wrenfeather::platform::Dispatch::isMainThread());
        deliveries->push_back({std::move(messages), unread});
      });
  waitIdle();
  return *deliveries;
}

std::pair<wrenfeather::platform::ErrorPtr, long> InboxFixture::open(
    const std::shared_ptr<WFInboxMessage>& message, const std::string& sourcePage) {
  // The count starts at -1, which no real unread count can be, so a completion that never ran does
  // not look like zero.
  auto result = std::make_shared<std::pair<wrenfeather::platform::ErrorPtr, long>>(nullptr, -1);
  auto calls = std::make_shared<int>(0);
  service_->openInboxMessage(message, sourcePage,
                             [result, calls](wrenfeather::platform::ErrorPtr error, long n) {
                               *result = {error, n};
                               ++*calls;
                             });
  waitIdle();
  // A completion that is called twice fails here, as does one that is never called.
  EXPECT_EQ(*calls, 1);
  return *result;
}

std::pair<wrenfeather::platform::ErrorPtr, long> InboxFixture::remove(
    const std::shared_ptr<WFInboxMessage>& message) {
  auto result = std::make_shared<std::pair<wrenfeather::platform::ErrorPtr, long>>(nullptr, -1);
  auto calls = std::make_shared<int>(0);
  service_->deleteInboxMessage(message,
                               [result, calls](wrenfeather::platform::ErrorPtr error, long n) {
                                 *result = {error, n};
                                 ++*calls;
                               });
  waitIdle();
  EXPECT_EQ(*calls, 1);
  return *result;
}

void InboxFixture::exec(const std::string& sql) {
  Connection connection(databaseFile());
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error ? error : "");
  // The message is allocated by SQLite and stays null on success, which sqlite3_free accepts.
  sqlite3_free(error);
}

// Leaves the file as the schema check would, so a service made afterwards finds version 2 and
// keeps the rows.
void InboxFixture::createSchema() {
  exec(kWFInboxCreateRichInboxSQL);
  exec(kWFInboxCreateRichTrashSQL);
  exec("PRAGMA user_version = 2;");
}

void InboxFixture::store(const StoredRow& row) {
  Connection connection(databaseFile());
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection.db,
                               "INSERT INTO RICH_INBOX (TRACKING_ID, NOTIF_ID, SUBJECT, CONTENT, "
                               "PHASH, READ, CREATED, END, CARD_URL, METADATA) VALUES "
                               "(?,?,?,?,?,?,?,?,?,?)",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // SQLITE_TRANSIENT makes SQLite copy the text. The tracking id below is a temporary that is gone
  // before the statement is stepped.
  auto text = [statement](int index, const std::optional<std::string>& value) {
    if (value) {
      sqlite3_bind_text(statement, index, value->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
  };
  text(1, row.trackingId ? row.trackingId : std::optional<std::string>(trackingId()));
  // The column is signed, so an id of 2^63 or more is stored as a negative number with the same
  // bits.
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(row.id));
  text(3, row.subject);
  text(4, row.content);
  text(5, row.phash);
  sqlite3_bind_int64(statement, 6, row.read);
  sqlite3_bind_int64(statement, 7, row.created);
  sqlite3_bind_int64(statement, 8, row.end);
  text(9, row.cardUrl);
  text(10, row.metadata);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
}

std::vector<std::string> InboxFixture::column(const std::string& sql) {
  Connection connection(databaseFile());
  std::vector<std::string> values;
  sqlite3_stmt* statement = nullptr;
  // A failed prepare is recorded as a test failure and gives no values, so scalar then returns -1.
  if (sqlite3_prepare_v2(connection.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(connection.db);
    return values;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(statement);
  return values;
}

// Returns -1 when the query has no rows. An SQL NULL arrives as the text "NULL", on which
// std::stoll throws, so use this for numeric results.
std::int64_t InboxFixture::scalar(const std::string& sql) {
  auto values = column(sql);
  return values.empty() ? -1 : std::stoll(values.front());
}

void InboxFixture::scriptState(const nlohmann::json& answer, int status) {
  standIn_.script("GET", ".*/rich/mailbox", TrackingFixture::answer(status, answer.dump()));
}

// A null answer is sent as an empty body, since dump() would otherwise send the four letters
// "null".
void InboxFixture::scriptMessage(std::uint64_t id, const nlohmann::json& answer, int status) {
  standIn_.script("GET", ".*/rich/mailbox/messages/" + std::to_string(id),
                  TrackingFixture::answer(status, answer.is_null() ? "" : answer.dump()));
}

nlohmann::json InboxFixture::messageAnswer(std::uint64_t id, std::int64_t created) {
  // The content is percent-encoded on purpose: id 7 sends "Body%207", which decodes to "Body 7".
  return {{"id", id},
          {"sline", "Subject " + std::to_string(id)},
          {"content", "Body%20" + std::to_string(id)},
          {"blbl", "Label"},
          {"burl", "https://example.test/" + std::to_string(id)},
          {"phash", "ph-" + std::to_string(id)},
          {"read", 0},
          {"created", created},
          {"end", 2'000'000'000},
          {"card_url", "https://example.test/card.png"},
          {"bg_color", "#102030"},
          {"fg_color", "#FFFFFF"},
          {"meta_data", {{"k", "v"}}}};
}

std::vector<std::string> InboxFixture::inboxRequests() {
  auto all = standIn_.requests();
  std::vector<std::string> out;
  // Starts where the last call stopped. The mark then moves past all requests, including those of
  // other services, so none is looked at twice.
  for (std::size_t i = inboxSeen_; i < all.size(); ++i) {
    if (all[i].path.find("/rich/mailbox") == std::string::npos) continue;
    out.push_back(all[i].method + " " + all[i].path.substr(all[i].path.find("/rich/mailbox")));
  }
  inboxSeen_ = all.size();
  return out;
}

std::vector<RecordedRequest> InboxFixture::eventRequests() const {
  std::vector<RecordedRequest> out;
  for (const auto& request : standIn_.requests()) {
    if (request.path == "/0.8/register_app_event") out.push_back(request);
  }
  return out;
}

std::shared_ptr<WFInboxMessage> InboxFixture::message(std::uint64_t id,
                                                      std::optional<std::string> phash) const {
  auto made = std::make_shared<WFInboxMessage>();
  made->setMessageId(id);
  made->setPhash(std::move(phash));
  made->setService(service_);
  return made;
}
