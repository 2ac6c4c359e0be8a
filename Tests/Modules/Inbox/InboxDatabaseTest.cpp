/*
 * Drives the inbox schema check and the column binders against real SQLite databases. Schema tests
 * prepare a file through the fixture, run performSchemaUpgradeDowngrade directly or by making the
 * service, and read back log lines, user_version and row counts. Binder tests send a JSON value
 * through a prepared statement and read back what SQLite held. Two cases swap the shared file
 * system, one to take the documents folder away and one to make removal of the database file fail.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Core/WFError.h"
#include "InboxFixture.h"
#include "Modules/Inbox/WFInboxDatabaseManager.h"
#include "Modules/Inbox/WFInboxStore.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The helpers read the log and the file only from outside the manager. Each SQL check opens its
// own connection and closes it again, so no lock is left behind for the next schema check.
class InboxDatabaseTest : public InboxFixture {
 protected:
  // The schema check's lines, without the path lines.
  std::vector<std::string> schemaLines(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto all = log_->lines();
    // The logger gathers lines for the whole test, so a loop over several cases passes the count
    // taken before its own run and sees only the lines added since.
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& line = all[i];
      // rfind with position 0 matches only at the start of the message, so a path or version
      // mentioned later in a line does not drop it.
      if (line.message.rfind("Inbox documents", 0) == 0 ||
          line.message.rfind("Inbox version", 0) == 0) {
        continue;
      }
      // Any level other than error is marked "D ", so a warning would appear here as a debug line
      // with an unexpected text.
      out.push_back((line.level == WFLogLevelError ? "E " : "D ") + line.message);
    }
    return out;
  }
  // The content is no database. Tests only look at whether the file still exists after the check.
  void writeLegacyFile() { std::ofstream(documentsFile("AppInbox.db")) << "old"; }
  // The name is pasted into the SQL as it stands, so pass plain table names without quotes.
  bool tableExists(const std::string& name) {
    return scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name +
                  "'") == 1;
  }
};

struct SchemaCase {
  const char* what;
  // An absent file and a file with version 0 are separate cases, although both are reported as
  // version 0.
  std::optional<int> version;  // nullopt: no file
  bool withRows;
  std::vector<std::string> lines;
  // Rows survive when the tables are added to the existing file and are lost when the file is
  // deleted and made again.
  bool rowsKept;
};

TEST_F(InboxDatabaseTest, SchemaCheckBringsEveryFileToVersionTwo) {
  const std::string path = databaseFile();
  const std::vector<std::string> upgrade = {"D Upgrading Inbox DB schema to version 2",
                                            "D Successfully created Inbox v2 tables",
                                            "D Successfully updated user_version to 2"};
  // Puts the version lines, the work lines and the two closing lines together. The closing pair is
  // the same in each case, which means the legacy file is removed even when version 2 needs no
  // work.
  auto lines = [&](std::vector<std::string> head, std::vector<std::string> middle) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.push_back("D Deleted legacy v1 database");
    head.push_back("D Inbox upgrade/downgrade operations complete.");
    return head;
  };
  const std::vector<std::string> recreate = {"D Downgrading Inbox DB schema to version 2",
                                             "D Successfully recreated DB file at path " + path,
                                             "D Successfully created Inbox v2 tables",
                                             "D Successfully updated user_version to 2"};
  // SQLite reports user_version 0 for a file that never set one, and the check counts that as
  // schema version 1, hence "found 0" beside "currently using 1". Versions 0 and 1 are upgraded in
  // place and 2 is left alone. Both 3 and -1 lead to a new file, so the stored row is gone.
  const SchemaCase cases[] = {
      {"no file", std::nullopt, false,
       lines({"D Found inbox schema version: 0", "D Currently using Inbox DB schema version 1"},
             upgrade),
       false},
      {"version 0", 0, true,
       lines({"D Found inbox schema version: 0", "D Currently using Inbox DB schema version 1"},
             upgrade),
       true},
      {"version 1", 1, true,
       lines({"D Found inbox schema version: 1", "D Currently using Inbox DB schema version 1"},
             upgrade),
       true},
      {"version 2", 2, true,
       lines({"D Found inbox schema version: 2", "D Currently using Inbox DB schema version 2"},
             {}),
       true},
      {"version 3", 3, true,
       lines({"D Found inbox schema version: 3", "D Currently using Inbox DB schema version 3"},
             recreate),
       false},
      {"negative version", -1, true,
       lines({"D Found inbox schema version: -1", "D Currently using Inbox DB schema version -1"},
             recreate),
       false},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a database file. Removing a path that does not exist returns false
    // and does not throw, so the first round passes here too.
    std::filesystem::remove(path);
    if (c.version) {
      if (c.withRows) {
        createSchema();
        store(StoredRow{});
      }
      exec("PRAGMA user_version = " + std::to_string(*c.version) + ";");
    }
    writeLegacyFile();
    // Taken after the preparation, so that only lines from the schema check itself are compared.
    const auto before = log_->lines().size();

    WFInboxDatabaseManager().performSchemaUpgradeDowngrade();

    EXPECT_EQ(schemaLines(before), c.lines);
    EXPECT_EQ(scalar("PRAGMA user_version;"), 2);
    EXPECT_TRUE(tableExists("RICH_INBOX"));
    EXPECT_TRUE(tableExists("RICH_TRASH"));
    // The "no file" case also expects 0 here, which shows that the new table starts empty.
    EXPECT_EQ(scalar("SELECT count(*) FROM RICH_INBOX"), c.rowsKept ? 1 : 0);
    EXPECT_FALSE(std::filesystem::exists(documentsFile("AppInbox.db")));
  }
}

TEST_F(InboxDatabaseTest, RefusedCloseKeepsTheFileAndItsRows) {
  createSchema();
  store(StoredRow{});
  exec("PRAGMA user_version = 7;");
  WFSQLiteConnection db;
  ASSERT_EQ(WFSQLiteOpen(databaseFile(), db), SQLITE_OK);
  // An unfinalized statement makes sqlite3_close refuse.
  WFSQLiteStatement open = WFSQLitePrepare(db.get(), "SELECT 1");
  ASSERT_TRUE(open);
  // The handle is moved into the call below, so its address is kept for comparing with the one
  // that comes back.
  sqlite3* raw = db.get();

  // Ownership goes in by value and comes back as the result. When the close is refused, the same
  // open handle is returned and the file is not deleted.
  WFSQLiteConnection after = WFInboxDatabaseManager().recreateSchemaToCurrent(std::move(db));

  EXPECT_EQ(after.get(), raw);
  EXPECT_TRUE(log_->has(WFLogLevelError,
                        "Failed to close DB connection prior to schema upgrade: unable to close "
                        "due to unfinalized statements or unfinished backups"));
  // The statement goes first, because sqlite3_close refuses a connection that still has an
  // unfinalized one.
  open.reset();
  after.reset();
  // The version went from 7 to 2 in the same file, and the row stored before the call is still
  // there.
  EXPECT_EQ(scalar("PRAGMA user_version;"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM RICH_INBOX"), 1);
}

TEST_F(InboxDatabaseTest, SchemaCheckIsTheWorkQueuesFirstTaskAndLeavesNoLegacyFile) {
  writeLegacyFile();
  // makeService returns only after a barrier on the work queue, so the schema check has finished
  // when the lines below read the file.
  makeService();
  EXPECT_EQ(service_->databasePath(), databaseFile());
  EXPECT_EQ(scalar("PRAGMA user_version;"), 2);
  EXPECT_FALSE(std::filesystem::exists(documentsFile("AppInbox.db")));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox documents directory path: " + documentsPath()));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox version 2 database path: " + databaseFile()));
  EXPECT_TRUE(
      log_->has(WFLogLevelDebug, "Inbox version 1 database path: " + documentsFile("AppInbox.db")));
}

TEST_F(InboxDatabaseTest, TextBinderBindsTextOnlyAndCopiesIt) {
  makeService();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  struct Case {
    const char* what;
    nlohmann::json value;
    const char* type;
    std::string text;
  };
  // The explicit length 5 keeps the NUL and the letters after it inside the JSON string, so the
  // row really tests that the binder stops at the NUL and yields "ab". A number, a null and an
  // object all bind as SQL NULL.
  const Case cases[] = {
      {"text", "abc", "text", "abc"},
      {"text up to a NUL", std::string("ab\0cd", 5), "text", "ab"},
      {"number", 5, "null", ""},
      {"nothing", nullptr, "null", ""},
      {"object", {{"a", 1}}, "null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite3_stmt* statement = nullptr;
    // Both columns use the same parameter, so one bind gives the value and its storage type. That
    // tells a bound NULL from a bound empty string.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(?1), ?1", -1, &statement, nullptr), SQLITE_OK);
    {
      std::string scratch = c.value.is_string() ? c.value.get<std::string>() : "";
      WFInboxStore::bindTextToStatement(statement, 1, c.value);
      scratch.assign(scratch.size(), 'x');  // SQLite kept its own copy
    }
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), c.type);
    EXPECT_EQ(WFInboxStore::safeStringFromStatement(statement, 1).value_or(""), c.text);
    // value_or above turns a missing text into "", so presence is checked separately: only a text
    // column may yield a value.
    EXPECT_EQ(WFInboxStore::safeStringFromStatement(statement, 1).has_value(),
              std::string(c.type) == "text");
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

TEST_F(InboxDatabaseTest, NumberAndIdBindersSaturateAndKeepBits) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Binds one value and reads the same column twice, as a signed 64-bit integer and as an unsigned
  // id. The lambda returns a value, so it uses EXPECT, since the ASSERT macros need a void
  // function.
  auto roundTrip = [db](const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT ?1", -1, &statement, nullptr), SQLITE_OK);
    bind(statement);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    const std::uint64_t id = WFInboxStore::getNotificationIdFromColumn(statement, 0);
    sqlite3_finalize(statement);
    return std::make_pair(value, id);
  };
  struct NumberCase {
    const char* what;
    nlohmann::json value;
    std::int64_t bound;
  };
  // Text is read as a leading integer: " -42x" gives -42, "+7 days" gives 7 and "abc" gives 0.
  // Values out of range stop at the nearest limit, so 1e300 becomes the largest signed value.
  // Fractions lose their decimals, 2.9 becoming 2, and values that are no number at all give 0.
  const NumberCase numbers[] = {
      {"integer", -42, -42},
      {"leading integer of a text", " -42x", -42},
      {"text with a plus", "+7 days", 7},
      {"text without digits", "abc", 0},
      {"text beyond 64 bits", "99999999999999999999", kInt64Max},
      {"negative text beyond 64 bits", "-99999999999999999999", kInt64Min},
      {"nothing", nullptr, 0},
      {"boolean", true, 1},
      {"fraction", 2.9, 2},
      {"huge", 1e300, kInt64Max},
      {"huge negative", -1e300, kInt64Min},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
      {"unsigned beyond signed", std::numeric_limits<std::uint64_t>::max(), kInt64Max},
      {"array", nlohmann::json::array({1}), 0},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.what);
    auto [value, id] =
        roundTrip([&](sqlite3_stmt* s) { WFInboxStore::bindNumberToStatement(s, 1, c.value); });
    EXPECT_EQ(value, c.bound);
  }
  struct IdCase {
    const char* what;
    nlohmann::json value;
    std::uint64_t id;
    std::int64_t stored;
  };
  // Ids use all 64 bits, but the column is signed. 2^63 is therefore stored as the smallest signed
  // value and 2^64-1 as -1, and reading the column as unsigned restores both. The number binder,
  // by contrast, caps 2^64-1 at the signed maximum. Text is not parsed here, so "12" gives 0.
  const IdCase ids[] = {
      {"small", 12, 12, 12},
      {"2^63 is stored negative", std::uint64_t{1} << 63, std::uint64_t{1} << 63, kInt64Min},
      {"2^64-1 is stored as -1", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), -1},
      {"negative saturates to 0", -1, 0, 0},
      {"huge saturates", 1e30, std::numeric_limits<std::uint64_t>::max(), -1},
      {"fraction", 3.7, 3, 3},
      {"text is no number", "12", 0, 0},
      {"nothing", nullptr, 0, 0},
  };
  for (const IdCase& c : ids) {
    SCOPED_TRACE(c.what);
    auto [value, id] = roundTrip(
        [&](sqlite3_stmt* s) { WFInboxStore::bindNotificationIdToStatement(s, 1, c.value); });
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(id, c.id);
  }
  sqlite3_close(db);
}

TEST(InboxNoDocumentsTest, WithoutADocumentsFolderThereIsNoDatabase) {
  // Installed before anything computes the paths.
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::nullopt));
  // Installed before the first run, as the path lines and the fatal error are logged during it.
  auto log = RecordingLogger::install();
  const auto cwd = std::filesystem::current_path();

  WFInboxDatabaseManager().performSchemaUpgradeDowngrade();

  // With no folder the path stays empty. It is not reduced to the bare file name, which SQLite
  // would open relative to the working directory.
  EXPECT_EQ(WFInboxDatabaseManager::databaseV2PlusPath(), "");
  EXPECT_TRUE(log->has(WFLogLevelError,
                       "Inbox fatal error - can't open/create database: unable to open database "
                       "file"));
  EXPECT_TRUE(log->has(WFLogLevelDebug, "Inbox documents directory path: (null)"));
  // These are the two places where the file would appear if the name were joined to an empty
  // folder or to "/".
  EXPECT_FALSE(std::filesystem::exists(cwd / "AppInboxV2Plus.db"));
  EXPECT_FALSE(std::filesystem::exists("/AppInboxV2Plus.db"));

  // The service then lists nothing and reports open and delete as failed.
  wrenfeather::platform::Dispatch::setMainThread();
  // Each collaborator is null or expired, so the three requests below have to complete without
  // settings, events or an HTTP client.
  auto service = std::make_shared<WFInboxService>(nullptr, std::weak_ptr<WFEventService>(), nullptr,
                                                  nullptr, nullptr);
  EXPECT_EQ(service->databasePath(), "");
  std::vector<std::string> seen;
  auto message = std::make_shared<WFInboxMessage>();
  message->setMessageId(4);
  // Builds a completion that records its label, the error domain or "ok", and the count. A success
  // with three unread messages would read "open ok 3".
  auto record = [&seen](const char* what) {
    return [&seen, what](wrenfeather::platform::ErrorPtr error, long count) {
      seen.push_back(std::string(what) + (error ? " " + error->domain : " ok") + " " +
                     std::to_string(count));
    };
  };
  service->openInboxMessage(message, record("open"));
  service->deleteInboxMessage(message, record("delete"));
  service->getInboxMessagesWithCompletionHandler(
      [&seen](WFInboxService::MessageList list, long count) {
        seen.push_back("list " + std::to_string(list.size()) + " " + std::to_string(count));
      });
  // The completions write to the local `seen`, so all three must have arrived before the test
  // returns.
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&seen] { return seen.size() == 3; }));
  // The vector is compared in order, so the completions must also arrive in the order of the
  // requests.
  EXPECT_EQ(seen, (std::vector<std::string>{"open " + std::string(WFErrorDomainInbox) + " 0",
                                            "delete " + std::string(WFErrorDomainInbox) + " 0",
                                            "list 0 0"}));
}

}  // namespace

namespace {

// Refuses to remove the current database file.
class RefusingRemoval final : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  wrenfeather::platform::ErrorPtr removeFile(const std::string& path) override {
    // 17 is the length of "AppInboxV2Plus.db". The size is tested first, because for a shorter
    // path the unsigned subtraction would wrap and substr would throw. A path ending in
    // "AppInbox.db" does not match and is passed on, so the legacy file can still be removed.
    if (path.size() >= 17 && path.substr(path.size() - 17) == "AppInboxV2Plus.db") {
      return wrenfeather::platform::Error::fromErrno("remove " + path, EBUSY);
    }
    return FileSystemWrapper::removeFile(path);
  }
};

TEST_F(InboxDatabaseTest, FailedRemovalKeepsTheNewerFileForTheNextStart) {
  createSchema();
  store(StoredRow{});
  exec("PRAGMA user_version = 3;");
  writeLegacyFile();
  // Set only after the files are prepared. It wraps the fixture's file system, so every call
  // except this one removal behaves as before.
  wrenfeather::platform::FileSystem::setShared(std::make_shared<RefusingRemoval>(fileSystem()));

  WFInboxDatabaseManager().performSchemaUpgradeDowngrade();

  // Matched by prefix and counted, since the rest of the line holds the error's own text.
  EXPECT_EQ(
      log_->messages(WFLogLevelError, "Failed to delete old DB file for schema upgrade: ").size(),
      1u);
  // After a failed removal the manager must not create tables in the newer file. Version 3 and its
  // row stay as they were, so the next start finds the same state and can try again.
  EXPECT_FALSE(log_->has(WFLogLevelDebug, "Successfully created Inbox v2 tables"));
  EXPECT_EQ(scalar("PRAGMA user_version;"), 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM RICH_INBOX"), 1);
  // The legacy file is deleted even though the recreation failed.
  EXPECT_FALSE(std::filesystem::exists(documentsFile("AppInbox.db")));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Inbox upgrade/downgrade operations complete."));
}

TEST_F(InboxDatabaseTest, DatabaseAndJournalAreOwnerOnly) {
  makeService();
  struct stat info {};
  ASSERT_EQ(::stat(databaseFile().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A write transaction in progress keeps its rollback journal beside the file.
  sqlite3* db = nullptr;
  // A second connection holds the transaction open while the journal is inspected. In SQLite's
  // default journal mode the file disappears when the transaction ends, so it has to be checked
  // before the ROLLBACK.
  ASSERT_EQ(sqlite3_open(databaseFile().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "BEGIN; INSERT INTO RICH_TRASH VALUES (1, 'x');", nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_EQ(::stat((databaseFile() + "-journal").c_str(), &info), 0);
  // SQLite gives the journal the permissions of its database file, so the mode set on the database
  // covers both.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace
