#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Logging/WFLogger.h"
#include "InboxFixture.h"
#include "Modules/Inbox/WFSQLite.h"
#include "Platform/HTTPSession.h"

namespace {

using json = nlohmann::json;

json complete(json list) {
  return {{"synchronisation_complete", true}, {"notification", std::move(list)}};
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::uintmax_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

// Runs `action` on the log's thread when a line with `text` arrives.
class LineTrigger final : public WFLogger {
 public:
  LineTrigger(WFLogLevel level, std::string text, std::function<void()> action)
      : level_(level), text_(std::move(text)), action_(std::move(action)) {}
  void logMessage(const std::string& message, const std::optional<nlohmann::json>&,
                  WFLogLevel level) override {
    if (level != level_ || message != text_) return;
    std::call_once(once_, action_);
  }

 private:
  WFLogLevel level_;
  std::string text_;
  std::function<void()> action_;
  std::once_flag once_;
};

// The real HTTP session, counting the requests under way at once.
class CountingSession final : public wrenfeather::platform::HTTPSession {
 public:
  explicit CountingSession(std::shared_ptr<wrenfeather::platform::HTTPSession> target)
      : target_(std::move(target)) {}

  std::shared_ptr<wrenfeather::platform::DataTask> dataTask(
      wrenfeather::platform::HTTPRequest request,
      wrenfeather::platform::DataTaskCompletion completion) override {
    const bool counted = request.url.find("/rich/mailbox/messages/") != std::string::npos;
    if (counted) {
      const int now = ++inFlight_;
      int seen = most_.load();
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
    }
    return target_->dataTask(std::move(request),
                             [this, counted, completion](auto data, auto response, auto error) {
                               if (counted) --inFlight_;
                               completion(std::move(data), std::move(response), std::move(error));
                             });
  }
  std::shared_ptr<wrenfeather::platform::Queue> callbackQueue() const override {
    return target_->callbackQueue();
  }
  const wrenfeather::platform::HTTPSessionConfiguration& configuration() const override {
    return target_->configuration();
  }

  int most() const { return most_.load(); }

 private:
  std::shared_ptr<wrenfeather::platform::HTTPSession> target_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> most_{0};
};

class InboxStorageFaultTest : public InboxFixture {
 protected:
  std::vector<std::string> errors(const std::string& prefix = "") {
    return log_->messages(WFLogLevelError, prefix);
  }
  // A schema file with enough rows to span many pages.
  void writeFullFile() {
    createSchema();
    for (std::uint64_t id = 1; id <= 60; ++id) {
      store({.id = id, .content = std::string(2000, static_cast<char>('a' + id % 26))});
    }
  }
};

TEST_F(InboxStorageFaultTest, DamagedFileIsMovedAsideAndTheNextSyncFillsANewOne) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"random bytes",
       [this] {
         std::mt19937 random(7);
         std::string bytes(20000, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         writeBytes(databaseFile(), bytes);
       }},
      {"cut short",
       [this] {
         writeFullFile();
         std::filesystem::resize_file(databaseFile(), fileSize(databaseFile()) / 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(databaseFile());
    std::filesystem::remove(databaseFile() + ".corrupt");
    c.damage();
    const std::uintmax_t damagedSize = fileSize(databaseFile());
    log_->clear();
    makeService();

    EXPECT_EQ(errors("Inbox: the database file is damaged").size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(databaseFile() + ".corrupt"));
    EXPECT_EQ(fileSize(databaseFile() + ".corrupt"), damagedSize) << "kept as it was";
    EXPECT_EQ(scalar("PRAGMA user_version;"), 2);

    scriptState(complete({{{"id", 31}, {"read", 0}}}));
    scriptMessage(31, messageAnswer(31));
    const auto deliveries = getMessages();
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_EQ(deliveries[0].messages.size(), 1u);
    EXPECT_EQ(deliveries[0].messages[0]->messageId(), 31u);
    EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_INBOX"), std::vector<std::string>{"31"});
    waitIdle();
    service_.reset();
  }
}

TEST_F(InboxStorageFaultTest, AFileThatCannotBeOpenedIsLeftAlone) {
  std::filesystem::create_directory(databaseFile());
  makeService();
  EXPECT_TRUE(std::filesystem::is_directory(databaseFile()));
  EXPECT_FALSE(std::filesystem::exists(databaseFile() + ".corrupt"));
  EXPECT_TRUE(errors("Inbox: the database file is damaged").empty());
}

TEST_F(InboxStorageFaultTest, ALinkInPlaceOfTheDatabaseIsRefused) {
  const std::string elsewhere = scratchPath() + "/elsewhere.db";
  writeBytes(elsewhere, "");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
  std::filesystem::create_symlink(elsewhere, databaseFile());

  makeService();
  scriptState(complete({{{"id", 41}, {"read", 0}}}));
  scriptMessage(41, messageAnswer(41));
  getMessages();

  EXPECT_EQ(fileSize(elsewhere), 0u) << "nothing written through the link";
  struct stat info {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(databaseFile()));
  EXPECT_FALSE(errors("Inbox: refusing to open the database at " + databaseFile()).empty());
}

TEST_F(InboxStorageFaultTest, ConnectionsWaitForAnotherConnectionsLock) {
  WFSQLiteConnection db;
  ASSERT_EQ(WFSQLiteOpen(databaseFile(), db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "PRAGMA busy_timeout", -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), kWFSQLiteBusyTimeoutMilliseconds);
  EXPECT_GE(kWFSQLiteBusyTimeoutMilliseconds, 1000);
  sqlite3_finalize(statement);
}

TEST_F(InboxStorageFaultTest, ABatchThatMeetsALockIsStoredOnTheNextAttempt) {
  createSchema();
  makeService();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(databaseFile().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The other writer lets go once the inbox has given up its first attempt.
  auto release = std::make_shared<LineTrigger>(
      WFLogLevelError, "Inbox: unable to store fetched messages in local DB",
      [holder] { sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr); });
  WFLog::sharedInstance()->addLogger(release);

  scriptState(complete({{{"id", 51}, {"read", 0}}}));
  scriptMessage(51, messageAnswer(51));
  const auto deliveries = getMessages();
  WFLog::sharedInstance()->removeLogger(release);
  sqlite3_close(holder);

  EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_INBOX"), std::vector<std::string>{"51"});
  ASSERT_EQ(deliveries.size(), 1u);
  ASSERT_EQ(deliveries[0].messages.size(), 1u);
  EXPECT_EQ(deliveries[0].messages[0]->messageId(), 51u);
}

TEST_F(InboxStorageFaultTest, AFailedWriteIsReportedOnce) {
  createSchema();
  makeService();
  // The file may grow by less than a page, as on a full disk: SQLite's write of the next page
  // fails. A message larger than the page cache makes the insertion itself write to the file,
  // and SQLite rolls the transaction back.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto* previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  json big = messageAnswer(61);
  big["content"] = std::string(4 * 1024 * 1024, 'x');
  scriptState(complete({{{"id", 61}, {"read", 0}}}));
  scriptMessage(61, big);
  // The HTTP answer must arrive before the limit applies to the test's own files.
  struct rlimit limited = previous;
  limited.rlim_cur = fileSize(databaseFile()) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto deliveries = getMessages();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(errors("Inbox: unable to insert message 61").size(), 1u);
  EXPECT_EQ(errors("sqlite3_errcode - ").size(), 1u);
  EXPECT_TRUE(errors("sqlite3_errmsg - cannot commit").empty());
  EXPECT_TRUE(errors("Inbox: unable to store fetched messages").empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM RICH_INBOX"), 0);
  EXPECT_EQ(deliveries.size(), 1u) << "nothing stored: one call at the end";
}

TEST_F(InboxStorageFaultTest, AnAnswerWithATextIdIsNotStored) {
  createSchema();
  makeService();
  scriptState(complete({{{"id", 205}, {"read", 0}}, {{"id", 206}, {"read", 0}}}));
  json text = messageAnswer(205);
  text["id"] = "205";
  scriptMessage(205, text);
  scriptMessage(206, messageAnswer(206));
  getMessages();
  EXPECT_EQ(column("SELECT NOTIF_ID FROM RICH_INBOX"), std::vector<std::string>{"206"});
  EXPECT_TRUE(
      log_->has(WFLogLevelWarn, "Inbox: message 205 has no numeric id in its answer; not stored"));
}

TEST_F(InboxStorageFaultTest, MessagesAreFetchedAFewAtATime) {
  createSchema();
  auto counting = std::make_shared<CountingSession>(urlSession_->session());
  urlSession_ = std::make_shared<WFURLSession>(counting, app());
  makeService();
  json list = json::array();
  for (std::uint64_t id = 100; id < 120; ++id) {
    list.push_back({{"id", id}, {"read", 0}});
    scriptMessage(id, messageAnswer(id));
  }
  scriptState(complete(list));
  const auto deliveries = getMessages();
  EXPECT_EQ(deliveries.size(), 20u);
  EXPECT_EQ(scalar("SELECT count(*) FROM RICH_INBOX"), 20);
  EXPECT_GE(counting->most(), 1);
  EXPECT_LE(counting->most(), static_cast<int>(WFInboxService::kMessageFetchWindow));
}

}  // namespace
