#pragma once

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Owning handles on SQLite's C objects. A connection is closed with sqlite3_close (which
// refuses while statements are still open: finalize them first, as the statement handles do
// when they go out of scope before the connection).
struct WFSQLiteCloser {
  void operator()(sqlite3* db) const;
};
struct WFSQLiteFinalizer {
  void operator()(sqlite3_stmt* statement) const;
};
using WFSQLiteConnection = std::unique_ptr<sqlite3, WFSQLiteCloser>;
using WFSQLiteStatement = std::unique_ptr<sqlite3_stmt, WFSQLiteFinalizer>;

// How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
inline constexpr int kWFSQLiteBusyTimeoutMilliseconds = 3000;

// Opens (creating when missing) the database at `path` into `connection` and returns SQLite's
// result code. As with sqlite3_open, a failed open may still leave a handle that carries the
// error message. An empty path (no documents folder) is refused with SQLITE_CANTOPEN before
// SQLite sees it, so no relative or temporary database is ever made. The file is made (or made
// again) owner-only first, and SQLite's journal takes its mode; a path that is a symbolic link
// or not a plain file is refused with ERROR and SQLITE_CANTOPEN. Connections wait up to
// kWFSQLiteBusyTimeoutMilliseconds for another connection's lock.
int WFSQLiteOpen(const std::string& path, WFSQLiteConnection& connection);

// The error message of `db`, or of `code` when there is no handle.
std::string WFSQLiteErrorMessage(sqlite3* db, int code);

// A prepared statement, or null when it cannot be prepared.
WFSQLiteStatement WFSQLitePrepare(sqlite3* db, const std::string& sql);
