#include "Modules/Inbox/WFSQLite.h"

#include <sqlite3.h>

#include "Core/Logging/WFLog.h"
#include "Platform/FileSystem.h"

void WFSQLiteCloser::operator()(sqlite3* db) const { sqlite3_close(db); }

void WFSQLiteFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

int WFSQLiteOpen(const std::string& path, WFSQLiteConnection& connection) {
  connection.reset();
  if (path.empty()) return SQLITE_CANTOPEN;
  // SQLite would create the file with its default mode; an owner-only file made first is kept,
  // and SQLite gives its journal the database file's mode. The preparation refuses a symbolic
  // link or anything but a plain file: writing there would reach a file the inbox does not own.
  if (wrenfeather::platform::ErrorPtr error =
          wrenfeather::platform::FileSystem::shared()->prepareOwnerOnlyFile(path)) {
    WFLogMessage(WFLogLevelError,
                 "Inbox: refusing to open the database at " + path + ": " + error->description);
    return SQLITE_CANTOPEN;
  }
  sqlite3* db = nullptr;
  // Each connection is used by one task of the work queue at a time: SQLite need not lock it.
  // NOFOLLOW closes the gap between the check above and the open.
  const int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  connection.reset(db);
  // Another connection (another process, or a host tool) may hold the file for a moment: wait
  // for it rather than failing the statement at once.
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, kWFSQLiteBusyTimeoutMilliseconds);
  return rc;
}

std::string WFSQLiteErrorMessage(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return message ? message : "";
}

WFSQLiteStatement WFSQLitePrepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return WFSQLiteStatement(statement);
}
