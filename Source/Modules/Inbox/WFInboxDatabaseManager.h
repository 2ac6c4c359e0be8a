#pragma once

#include <cstdint>
#include <string>

#include "Modules/Inbox/WFSQLite.h"

// The inbox's SQLite file in the documents folder ("AppInboxV2Plus.db", schema version 2 in the
// user_version pragma, tables RICH_INBOX and RICH_TRASH) and the schema check that keeps it at
// that version and removes the legacy "AppInbox.db".
//
// The paths are computed on first use (any thread) and kept for the process; without a
// documents folder they are empty and no database is ever opened. The schema steps take a
// connection and run on the inbox work queue only (not locked). Nothing here throws.
class WFInboxDatabaseManager {
 public:
  static const std::string& documentDirectoryPath();
  static const std::string& databaseV1Path();
  static const std::string& databaseV2PlusPath();

  // Opens the current file on a connection of its own, upgrades a version-1 (or new) file,
  // recreates a file of any later (or negative) version, deletes the legacy file and closes.
  // A file that is not a database or is damaged is moved aside ("AppInboxV2Plus.db.corrupt")
  // and replaced by an empty current one; a file that cannot be opened at all is left alone.
  void performSchemaUpgradeDowngrade();

  // The user_version value; 0 and a failed read count as 1. `failure`, when given, receives
  // SQLITE_OK or the code of the failed read.
  std::int32_t getSchemaVersion(sqlite3* db, int* failure = nullptr);
  void setSchemaVersion(sqlite3* db, std::int32_t version);
  void createTablesForV2(sqlite3* db);
  // Creates the tables and writes version 2; returns `db`.
  sqlite3* upgradeSchemaFromV1ToV2(sqlite3* db);
  // Closes `db`, removes the file and its journal and opens an empty one in its place. Returns the
  // new connection; `db` itself when SQLite refuses to close it (still open, file untouched); null
  // when the file cannot be removed or created again.
  WFSQLiteConnection recreateDatabaseFile(WFSQLiteConnection db);
  // recreateDatabaseFile, then tables and version 2 on the connection it returns.
  WFSQLiteConnection recreateSchemaToCurrent(WFSQLiteConnection db);
  void deleteV1DatabaseFile();

 private:
  // Closes `db`, moves the damaged file (and its journal) aside and returns a connection to a
  // new file with the tables at the current version; null when that fails (logged).
  WFSQLiteConnection replaceDamagedFile(WFSQLiteConnection db);
};

// Statement texts of the schema.
inline constexpr const char* kWFInboxCreateRichInboxSQL =
    "CREATE TABLE IF NOT EXISTS RICH_INBOX(ID INTEGER PRIMARY KEY AUTOINCREMENT,     TRACKING_ID "
    "TEXT, NOTIF_ID INTEGER, SUBJECT TEXT, CONTENT TEXT, LABEL TEXT, URL TEXT, PHASH TEXT, READ "
    "INTEGER,     CREATED INTEGER, END INTEGER, CARD_URL TEXT, BACKGROUND_COLOR TEXT, "
    "FOREGROUND_COLOR TEXT, CARD_IMAGE BLOB, METADATA TEXT)";
inline constexpr const char* kWFInboxCreateRichTrashSQL =
    "CREATE TABLE IF NOT EXISTS RICH_TRASH(NOTIF_ID INTEGER PRIMARY KEY, TRACKING_ID TEXT)";
inline constexpr std::int32_t kWFInboxSchemaVersion = 2;
