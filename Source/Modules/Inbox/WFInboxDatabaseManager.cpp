/*
 * Brings the inbox database file to schema version 2 and clears away the version 1 file.
 * performSchemaUpgradeDowngrade drives the rest: it opens the file, reads user_version, checks the
 * pages, then upgrades in place, starts an empty file or moves a damaged one aside. Steps that
 * close or replace the file take the connection by value and return the one to go on with, which
 * may be null. The three paths are computed once and shared by all steps. Failures are logged and
 * do not stop the application; a later run starts from whatever state the file is in.
 */
#include "Modules/Inbox/WFInboxDatabaseManager.h"

#include <sqlite3.h>

#include <optional>
#include <utility>

#include "Core/Logging/WFLog.h"
#include "Platform/FileSystem.h"

namespace {

constexpr const char* kV1FileName = "AppInbox.db";
constexpr const char* kV2PlusFileName = "AppInboxV2Plus.db";
constexpr const char* kJournalSuffix = "-journal";
constexpr const char* kDamagedSuffix = ".corrupt";

// SQLite keeps the primary code in the low byte and details in the higher bits, so extended codes
// count too: 267 (SQLITE_CORRUPT_VTAB) & 0xFF = 11 (SQLITE_CORRUPT). A locked file or an I/O error
// is not damage and so never gets the file moved aside.
bool isDamage(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The journal of a file that is being replaced: SQLite would roll it back into the new file.
void removeJournal(const std::string& path) {
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  const std::string journal = path + kJournalSuffix;
  if (fileSystem->fileExists(journal)) (void)fileSystem->removeFile(journal);
}

// Reads every page of the file once; SQLITE_CORRUPT when the check finds damage (a file cut
// short, pages that do not fit), otherwise the result of the check's steps.
int quickCheck(sqlite3* db) {
  WFSQLiteStatement statement = WFSQLitePrepare(db, "PRAGMA quick_check(1);");
  if (!statement) return sqlite3_errcode(db);
  int rc = sqlite3_step(statement.get());
  // A sound file gives the single row "ok" and the second step then ends with SQLITE_DONE. Other
  // text describes a problem; the argument 1 stops the check at the first one.
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    if (!text || std::string(text) != "ok") return SQLITE_CORRUPT;
    rc = sqlite3_step(statement.get());
  }
  // Codes such as SQLITE_BUSY pass through unchanged, so a check that could not finish is not
  // taken for damage.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string pathInDocuments(const char* name) {
  // An empty folder must give an empty path: the bare file name would be a relative path, pointing
  // into whatever directory the process runs in.
  const std::string& folder = WFInboxDatabaseManager::documentDirectoryPath();
  return folder.empty() ? std::string() : wrenfeather::platform::joinPath(folder, name);
}

std::string describePath(const std::string& path) { return path.empty() ? "(null)" : path; }

// A new, empty database file at `path`, or nothing (with its ERROR line) when it cannot open.
WFSQLiteConnection openFreshFile(const std::string& path) {
  WFSQLiteConnection fresh;
  const int rc = WFSQLiteOpen(path, fresh);
  if (rc != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Failed to create new DB file at path " + describePath(path) +
                                      " : " + WFSQLiteErrorMessage(fresh.get(), rc));
    return nullptr;
  }
  return fresh;
}

}  // namespace

const std::string& WFInboxDatabaseManager::documentDirectoryPath() {
  // Never destroyed: the inbox's queue may still read it while the process exits.
  static const std::string* path = [] {
    std::optional<std::string> folder =
        wrenfeather::platform::FileSystem::shared()->documentsDirectory();
    std::string found = folder.value_or("");
    WFLogMessage(WFLogLevelDebug, "Inbox documents directory path: " + describePath(found));
    return new std::string(found);
  }();
  return *path;
}

const std::string& WFInboxDatabaseManager::databaseV1Path() {
  // The initialiser of a local static runs once even when several threads arrive together, so the
  // path is made and logged a single time. A documents folder that appears later is not picked up.
  static const std::string* path = [] {
    std::string made = pathInDocuments(kV1FileName);
    WFLogMessage(WFLogLevelDebug, "Inbox version 1 database path: " + describePath(made));
    return new std::string(made);
  }();
  return *path;
}

const std::string& WFInboxDatabaseManager::databaseV2PlusPath() {
  static const std::string* path = [] {
    std::string made = pathInDocuments(kV2PlusFileName);
    WFLogMessage(WFLogLevelDebug, "Inbox version 2 database path: " + describePath(made));
    return new std::string(made);
  }();
  return *path;
}

void WFInboxDatabaseManager::performSchemaUpgradeDowngrade() {
  WFSQLiteConnection db;
  const int rc = WFSQLiteOpen(databaseV2PlusPath(), db);
  // This exit comes before the version 1 file is deleted, so both files stay for the next run.
  if (rc != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Inbox fatal error - can't open/create database: " +
                                      WFSQLiteErrorMessage(db.get(), rc));
    return;
  }

  // SQLite reads the header only when it first needs it, so opening can succeed on a file that is
  // no database. The version read is where that shows.
  int readResult = SQLITE_OK;
  std::int32_t version = getSchemaVersion(db.get(), &readResult);
  // The page check reads the whole file and is run only when the version could be read. A read
  // that failed for another reason, such as a lock, carries on with the version getSchemaVersion
  // returned.
  if (isDamage(readResult) || (readResult == SQLITE_OK && isDamage(quickCheck(db.get())))) {
    db = replaceDamagedFile(std::move(db));
    if (!db) {
      deleteV1DatabaseFile();
      WFLogMessage(WFLogLevelDebug, "Inbox upgrade/downgrade operations complete.");
      return;
    }
    // The replacement already has its tables and version, so this value makes both branches below
    // pass it by.
    version = kWFInboxSchemaVersion;
  }
  WFLogMessage(WFLogLevelDebug,
               "Currently using Inbox DB schema version " + std::to_string(version));
  // As unsigned, a negative version becomes large: -1 turns into 4294967295 and takes the branch
  // for later schemas. Version 2 matches neither branch, and 0 cannot occur because
  // getSchemaVersion turns it into 1.
  const auto unsignedVersion = static_cast<std::uint32_t>(version);
  if (unsignedVersion >= 3) {
    // A later schema, or a negative version: start again from an empty file.
    WFLogMessage(WFLogLevelDebug,
                 "Downgrading Inbox DB schema to version " + std::to_string(kWFInboxSchemaVersion));
    db = recreateSchemaToCurrent(std::move(db));
  } else if (unsignedVersion == 1) {
    WFLogMessage(WFLogLevelDebug,
                 "Upgrading Inbox DB schema to version " + std::to_string(kWFInboxSchemaVersion));
    upgradeSchemaFromV1ToV2(db.get());
  }

  deleteV1DatabaseFile();
  WFLogMessage(WFLogLevelDebug, "Inbox upgrade/downgrade operations complete.");
  db.reset();
}

std::int32_t WFInboxDatabaseManager::getSchemaVersion(sqlite3* db, int* failure) {
  WFSQLiteStatement statement = WFSQLitePrepare(db, "PRAGMA user_version;");
  if (!statement) {
    // Read before anything else uses the connection, since sqlite3_errcode reports on the latest
    // call only.
    if (failure) *failure = db ? sqlite3_errcode(db) : SQLITE_MISUSE;
    WFLogMessage(WFLogLevelError,
                 "Could not prepare statement: " + WFSQLiteErrorMessage(db, SQLITE_ERROR));
    return 1;
  }
  std::int32_t version = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    version = sqlite3_column_int(statement.get(), 0);
  }
  if (failure) *failure = rc == SQLITE_DONE ? SQLITE_OK : rc;
  WFLogMessage(WFLogLevelDebug, "Found inbox schema version: " + std::to_string(version));
  statement.reset();
  // SQLite gives a new file user_version 0. Reporting it as 1 sends a new file through the
  // upgrade, which is what creates its tables.
  return version == 0 ? 1 : version;
}

void WFInboxDatabaseManager::setSchemaVersion(sqlite3* db, std::int32_t version) {
  WFSQLiteStatement statement =
      WFSQLitePrepare(db, "PRAGMA user_version = " + std::to_string(version) + ";");
  if (!statement) {
    WFLogMessage(WFLogLevelError,
                 "Could not prepare statement: " + WFSQLiteErrorMessage(db, SQLITE_ERROR));
    return;
  }
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    WFLogMessage(WFLogLevelError,
                 "Could not update user_version: " + WFSQLiteErrorMessage(db, SQLITE_ERROR));
  } else {
    WFLogMessage(WFLogLevelDebug,
                 "Successfully updated user_version to " + std::to_string(version));
  }
}

void WFInboxDatabaseManager::createTablesForV2(sqlite3* db) {
  auto run = [db](const char* sql, const char* failure) {
    char* error = nullptr;
    const int rc = db ? sqlite3_exec(db, sql, nullptr, nullptr, &error) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
      std::string text = error ? error : WFSQLiteErrorMessage(db, rc);
      WFLogMessage(WFLogLevelError, std::string(failure) + text);
    }
    // The message is allocated by sqlite3_exec and has to be freed here, after it was copied for
    // the log. Freeing null does nothing.
    sqlite3_free(error);
    return rc == SQLITE_OK;
  };
  // Both statements run even when the first fails. Tables that exist already are left with their
  // rows.
  const bool inbox = run(kWFInboxCreateRichInboxSQL, "Failed to create RICH_INBOX table: ");
  const bool trash = run(kWFInboxCreateRichTrashSQL, "Failed to create RICH_TRASH table: ");
  if (inbox && trash) {
    WFLogMessage(WFLogLevelDebug, "Successfully created Inbox v2 tables");
  }
}

sqlite3* WFInboxDatabaseManager::upgradeSchemaFromV1ToV2(sqlite3* db) {
  // Tables come before the version: if the process stops in between, the file still reads as
  // version 1 and the next run repeats the step, which IF NOT EXISTS makes harmless.
  createTablesForV2(db);
  setSchemaVersion(db, kWFInboxSchemaVersion);
  return db;
}

WFSQLiteConnection WFInboxDatabaseManager::recreateDatabaseFile(WFSQLiteConnection db) {
  // sqlite3_close is called directly because its result matters: with a statement still open it
  // returns SQLITE_BUSY and the connection stays usable. Ownership is given up only after a
  // successful close, otherwise the handle would be closed twice.
  if (db && sqlite3_close(db.get()) != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Failed to close DB connection prior to schema upgrade: " +
                                      WFSQLiteErrorMessage(db.get(), SQLITE_BUSY));
    return db;
  }
  (void)db.release();  // closed above

  const std::string& path = databaseV2PlusPath();
  if (wrenfeather::platform::ErrorPtr error =
          wrenfeather::platform::FileSystem::shared()->removeFile(path)) {
    WFLogMessage(WFLogLevelError,
                 "Failed to delete old DB file for schema upgrade: " + error->description);
    return nullptr;
  }
  // Only once the database file is gone: while that file remains, SQLite may need the journal to
  // undo an unfinished transaction.
  removeJournal(path);

  WFSQLiteConnection fresh = openFreshFile(path);
  if (fresh) WFLogMessage(WFLogLevelDebug, "Successfully recreated DB file at path " + path);
  return fresh;
}

WFSQLiteConnection WFInboxDatabaseManager::recreateSchemaToCurrent(WFSQLiteConnection db) {
  WFSQLiteConnection current = recreateDatabaseFile(std::move(db));
  if (current) {
    createTablesForV2(current.get());
    setSchemaVersion(current.get(), kWFInboxSchemaVersion);
  }
  return current;
}

WFSQLiteConnection WFInboxDatabaseManager::replaceDamagedFile(WFSQLiteConnection db) {
  const std::string& path = databaseV2PlusPath();
  // The text is taken first, because the connection it is read from is closed on the next line,
  // before the file is moved.
  const std::string reason = WFSQLiteErrorMessage(db.get(), SQLITE_CORRUPT);
  db.reset();
  const std::string aside = path + kDamagedSuffix;
  if (wrenfeather::platform::ErrorPtr error =
          wrenfeather::platform::FileSystem::shared()->moveFile(path, aside)) {
    WFLogMessage(WFLogLevelError, "Inbox: the database file is damaged (" + reason +
                                      ") and could not be moved aside: " + error->description);
    return nullptr;
  }
  // The journal belongs to the damaged file; the new one must not inherit it.
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  // SQLite finds a journal by the database's name, so it moves to
  // "AppInboxV2Plus.db.corrupt-journal" and still matches the file kept aside.
  const std::string journal = path + kJournalSuffix;
  if (fileSystem->fileExists(journal)) (void)fileSystem->moveFile(journal, aside + kJournalSuffix);
  WFLogMessage(WFLogLevelError, "Inbox: the database file is damaged (" + reason +
                                    "); kept it as " + kV2PlusFileName + kDamagedSuffix +
                                    " and started an empty inbox");

  WFSQLiteConnection fresh = openFreshFile(path);
  if (fresh) {
    createTablesForV2(fresh.get());
    setSchemaVersion(fresh.get(), kWFInboxSchemaVersion);
  }
  return fresh;
}

void WFInboxDatabaseManager::deleteV1DatabaseFile() {
  const std::string& path = databaseV1Path();
  auto fileSystem = wrenfeather::platform::FileSystem::shared();
  // The usual case after the first run: nothing is left to delete. A failed removal is tried again
  // on the next run.
  if (path.empty() || !fileSystem->fileExists(path)) return;
  if (wrenfeather::platform::ErrorPtr error = fileSystem->removeFile(path)) {
    WFLogMessage(WFLogLevelError, "Failed to delete v1 database at path: " + path);
  } else {
    WFLogMessage(WFLogLevelDebug, "Deleted legacy v1 database");
  }
}
