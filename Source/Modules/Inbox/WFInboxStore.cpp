/*
 * Runs the inbox's SQL over the two tables RICH_INBOX and RICH_TRASH. open() yields a Connection
 * even when the file could not be opened; its data methods test isOpen() first and then give back
 * an empty, default or error result. Each call prepares its own statement, fills it through the
 * static binders near the end of the file and reads columns by position, so SQL text and column
 * indexes must change together. Message ids are unsigned 64-bit in C++ but signed in SQLite, and
 * pass through one pair of casts in both directions. Only insertMessages opens a transaction,
 * which it commits or rolls back before it returns.
 */
#include "Modules/Inbox/WFInboxStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"

namespace {

using json = nlohmann::json;

// readRows takes these fourteen columns by position, so kListRowSQL must name the same columns in
// the same order. NOTIF_ID breaks ties between messages created in the same unit of time, which
// keeps the order stable from one read to the next. The comparison is signed: an id of 2^63 or
// more is held as a negative number and sorts after the smaller ids of its tie.
constexpr const char* kListSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END ,     "
    "   CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE TRACKING_ID "
    "= ? ORDER BY CREATED DESC, NOTIF_ID DESC";
// The list columns of one row, to add a row just stored to a list kept in memory.
constexpr const char* kListRowSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END , "
    "CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE ID = ?";
// Expired messages and repeated ids are not filtered out here; END and NOTIF_ID are selected so
// that the caller can do it.
constexpr const char* kUnreadCountSQL =
    "SELECT READ,END,NOTIF_ID FROM RICH_INBOX WHERE TRACKING_ID = ?";
constexpr const char* kReadStateSQL =
    "SELECT READ FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kUpdateReadSQL =
    "UPDATE RICH_INBOX SET READ = ? WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
// Removes all rows of the id under this tracking id, so duplicates left by repeated insertions go
// together.
constexpr const char* kDeleteSQL = "DELETE FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
// With OR IGNORE, a row refused by a uniqueness constraint is skipped without an error, and the
// step still ends in SQLITE_DONE.
constexpr const char* kTrashSQL =
    "INSERT OR IGNORE INTO RICH_TRASH (NOTIF_ID, TRACKING_ID) VALUES (?,?)";
// The fixed order by id makes the result independent of the order in which messages were stored,
// so equal contents give equal rows.
constexpr const char* kStateSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END ,     "
    "       CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE "
    "TRACKING_ID = ? ORDER BY NOTIF_ID DESC";
// Has no ORDER BY, so callers must not rely on the order of the rows.
constexpr const char* kLocalRecordsSQL =
    "SELECT NOTIF_ID,READ FROM RICH_INBOX WHERE TRACKING_ID = ?";
constexpr const char* kTrashIdsSQL = "SELECT NOTIF_ID FROM RICH_TRASH WHERE TRACKING_ID = ?";
// The bind indexes 1 to 14 in insertMessages follow this column order, with the tracking id last.
// CARD_IMAGE is not set here; saveImage fills it later.
constexpr const char* kInsertSQL =
    "INSERT INTO RICH_INBOX (subject, content, label, url, notif_id, phash, read, created,       "
    "  end, card_url, background_color, foreground_color, metadata, tracking_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kLoadImageSQL =
    "SELECT CARD_IMAGE FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kSaveImageSQL =
    "UPDATE RICH_INBOX SET CARD_IMAGE = ? WHERE NOTIF_ID = ? AND TRACKING_ID = ?";

std::string idText(std::uint64_t id) { return std::to_string(id); }

using wrenfeather::jsonMemberOrNull;

// Must run before another SQLite call is made on the connection, because that call would replace
// the error that is read here. A null handle is reported as SQLITE_CANTOPEN.
void logStepFailure(sqlite3* db) {
  WFLogMessage(WFLogLevelError,
               std::string("sqlite3_errmsg - ") + WFSQLiteErrorMessage(db, SQLITE_ERROR));
  WFLogMessage(WFLogLevelError,
               "sqlite3_errcode - " + std::to_string(db ? sqlite3_errcode(db) : SQLITE_CANTOPEN));
}

// Expects the column order of kListSQL. A null statement gives an empty list, which lets listRows
// pass its statement on unchecked. Any step result other than SQLITE_ROW ends the loop, and the
// rows read until then are returned.
std::vector<WFInboxStoredRow> readRows(sqlite3_stmt* statement) {
  std::vector<WFInboxStoredRow> rows;
  if (!statement) return rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    WFInboxStoredRow row;
    row.rowId = sqlite3_column_int64(statement, 0);
    // Text columns stay optional, so a NULL in the table remains distinct from an empty text. The
    // integer columns have no such distinction: SQLite reads NULL as 0.
    row.subject = WFInboxStore::safeStringFromStatement(statement, 1);
    row.content = WFInboxStore::safeStringFromStatement(statement, 2);
    row.label = WFInboxStore::safeStringFromStatement(statement, 3);
    row.url = WFInboxStore::safeStringFromStatement(statement, 4);
    row.id = WFInboxStore::getNotificationIdFromColumn(statement, 5);
    row.phash = WFInboxStore::safeStringFromStatement(statement, 6);
    row.read = sqlite3_column_int64(statement, 7);
    row.created = sqlite3_column_int64(statement, 8);
    row.end = sqlite3_column_int64(statement, 9);
    row.cardUrl = WFInboxStore::safeStringFromStatement(statement, 10);
    row.backgroundColor = WFInboxStore::safeStringFromStatement(statement, 11);
    row.foregroundColor = WFInboxStore::safeStringFromStatement(statement, 12);
    row.metadata = WFInboxStore::safeStringFromStatement(statement, 13);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A statement of one tracking id, or null.
WFSQLiteStatement prepareForTrackingId(sqlite3* db, const char* sql,
                                       const std::string& trackingId) {
  // The statement may be null if preparing failed. The binder accepts null, so the check is left
  // to whoever steps the statement.
  WFSQLiteStatement statement = WFSQLitePrepare(db, sql);
  WFInboxStore::bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
  return statement;
}

// Failures after which SQLite has rolled the open transaction back, or may have.
bool endsTransaction(sqlite3* db) { return sqlite3_get_autocommit(db) != 0; }

// The low byte of an extended result code is its primary code, so variants count as busy too:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool isBusy(sqlite3* db) {
  const int primary = sqlite3_errcode(db) & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

WFInboxStore::WFInboxStore(std::string path) : path_(std::move(path)) {}

// A failed open is not reported here: the result code travels inside the connection, where
// errorMessage() can use it.
WFInboxStore::Connection WFInboxStore::open() const {
  Connection connection;
  connection.openResult_ = WFSQLiteOpen(path_, connection.db_);
  return connection;
}

void WFInboxStore::checkSchema() { databaseManager_.performSchemaUpgradeDowngrade(); }

// ---- Connection --------------------------------------------------------------------------------

std::string WFInboxStore::Connection::errorMessage() const {
  return WFSQLiteErrorMessage(db_.get(), openResult_ != SQLITE_OK ? openResult_ : SQLITE_ERROR);
}

// Gives the code of the latest SQLite call on this connection, so ask for it directly after the
// call in question.
int WFInboxStore::Connection::errorCode() const {
  return db_ ? sqlite3_errcode(db_.get()) : SQLITE_CANTOPEN;
}

// Pairs of id and read state, highest id first as SQLite sorts them. An empty result can mean no
// messages, a closed connection or a statement that could not be prepared.
std::vector<std::pair<std::uint64_t, std::int64_t>> WFInboxStore::Connection::stateRows(
    const std::string& trackingId) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> rows;
  if (!isOpen()) return rows;
  WFSQLiteStatement statement = prepareForTrackingId(db_.get(), kStateSQL, trackingId);
  if (!statement) return rows;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // Columns 5 and 7 are NOTIF_ID and READ in kStateSQL; adding or moving a column there shifts
    // these indexes.
    rows.emplace_back(getNotificationIdFromColumn(statement.get(), 5),
                      sqlite3_column_int64(statement.get(), 7));
  }
  return rows;
}

// Pairs of id and read state like stateRows, but unordered. An id stored twice appears twice.
std::vector<std::pair<std::uint64_t, std::int64_t>> WFInboxStore::Connection::localRecords(
    const std::string& trackingId) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> rows;
  if (!isOpen()) return rows;
  WFSQLiteStatement statement = prepareForTrackingId(db_.get(), kLocalRecordsSQL, trackingId);
  if (!statement) return rows;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    rows.emplace_back(getNotificationIdFromColumn(statement.get(), 0),
                      sqlite3_column_int64(statement.get(), 1));
  }
  return rows;
}

std::vector<std::uint64_t> WFInboxStore::Connection::trashIds(const std::string& trackingId) {
  std::vector<std::uint64_t> ids;
  if (!isOpen()) return ids;
  WFSQLiteStatement statement = prepareForTrackingId(db_.get(), kTrashIdsSQL, trackingId);
  if (!statement) return ids;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    ids.push_back(getNotificationIdFromColumn(statement.get(), 0));
  }
  return ids;
}

std::vector<WFInboxStoredRow> WFInboxStore::Connection::listRows(const std::string& trackingId) {
  if (!isOpen()) return {};
  WFSQLiteStatement statement = prepareForTrackingId(db_.get(), kListSQL, trackingId);
  return readRows(statement.get());
}

// Looks up by the table's own ID, as reported in an Insertion by insertMessages, not by
// notification id. The result is empty when the row has been deleted in the meantime.
std::vector<WFInboxStoredRow> WFInboxStore::Connection::listRow(std::int64_t rowId) {
  if (!isOpen()) return {};
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kListRowSQL);
  if (!statement) return {};
  sqlite3_bind_int64(statement.get(), 1, rowId);
  return readRows(statement.get());
}

std::vector<WFInboxStore::Connection::CountRow> WFInboxStore::Connection::countRows(
    const std::string& trackingId) {
  std::vector<CountRow> rows;
  if (!isOpen()) return rows;
  WFSQLiteStatement statement = prepareForTrackingId(db_.get(), kUnreadCountSQL, trackingId);
  if (!statement) return rows;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    // The values must follow the field order of CountRow, which here matches the column order of
    // kUnreadCountSQL.
    rows.push_back({sqlite3_column_int64(statement.get(), 0),
                    sqlite3_column_int64(statement.get(), 1),
                    getNotificationIdFromColumn(statement.get(), 2)});
  }
  return rows;
}

// Gives 0 for a message that is not stored or cannot be read, so a caller cannot tell that case
// from a stored 0.
std::int64_t WFInboxStore::Connection::readState(std::uint64_t id, const std::string& trackingId) {
  std::int64_t read = 0;
  if (!isOpen()) return read;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kReadStateSQL);
  if (!statement) return read;
  bindNotificationIdToStatement(statement.get(), 1, id);
  bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
  // If the id has several rows, the value of the last one returned wins.
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    read = sqlite3_column_int64(statement.get(), 0);
  }
  return read;
}

// Nothing is returned when the statement could not be run at all, otherwise the step's result
// code. SQLITE_DONE means that the update ran, not that a row matched: an unknown id also ends in
// SQLITE_DONE.
std::optional<int> WFInboxStore::Connection::setRead(std::uint64_t id,
                                                     const std::string& trackingId,
                                                     const json& read) {
  if (!isOpen()) return std::nullopt;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kUpdateReadSQL);
  if (!statement) return std::nullopt;
  bindNumberToStatement(statement.get(), 1, read);
  bindNotificationIdToStatement(statement.get(), 2, id);
  bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
  return sqlite3_step(statement.get());
}

// SQLITE_DONE is the success value, not SQLITE_OK, and it is also returned when no row had this
// id. The trash is not touched; addToTrash is a separate step for the caller.
int WFInboxStore::Connection::deleteMessage(std::uint64_t id, const std::string& trackingId) {
  if (!isOpen()) return SQLITE_CANTOPEN;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kDeleteSQL);
  if (!statement) return sqlite3_errcode(db_.get());
  bindNotificationIdToStatement(statement.get(), 1, id);
  bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
  return sqlite3_step(statement.get());
}

// Returns SQLITE_DONE both for a new entry and for one that was ignored as already present, so
// repeating the call does no harm.
int WFInboxStore::Connection::addToTrash(std::uint64_t id, const std::string& trackingId) {
  if (!isOpen()) return SQLITE_CANTOPEN;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kTrashSQL);
  if (!statement) return sqlite3_errcode(db_.get());
  bindNotificationIdToStatement(statement.get(), 1, id);
  bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
  return sqlite3_step(statement.get());
}

// One statement serves all ids. A failed deletion is logged and the loop goes on, so one bad row
// does not keep the others. No transaction is opened here, so deletions already made stand when a
// later one fails.
void WFInboxStore::Connection::deleteRemovedMessages(const std::vector<std::uint64_t>& ids,
                                                     const std::string& trackingId) {
  if (ids.empty() || !isOpen()) return;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kDeleteSQL);
  if (!statement) return;
  for (const std::uint64_t id : ids) {
    bindNotificationIdToStatement(statement.get(), 1, id);
    bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
    if (sqlite3_step(statement.get()) == SQLITE_DONE) {
      WFLogMessage(WFLogLevelDebug, "Inbox: deleted message " + idText(id) + " from local DB");
    } else {
      WFLogMessage(WFLogLevelError,
                   "Inbox: unable to delete message " + idText(id) + " from local DB");
      logStepFailure(db_.get());
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so without
    // this the next id would not be bound.
    sqlite3_reset(statement.get());
  }
}

// Unlike deleteRemovedMessages, this does not return early when the statement is null: the binders
// ignore null, and a failure is then logged for each id. As there, changes made before a failure
// stand.
void WFInboxStore::Connection::updateReadStates(
    const std::vector<std::pair<std::uint64_t, json>>& changes, const std::string& trackingId) {
  if (changes.empty() || !isOpen()) return;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kUpdateReadSQL);
  for (const auto& [id, serviceRead] : changes) {
    bindNumberToStatement(statement.get(), 1, serviceRead);
    bindNotificationIdToStatement(statement.get(), 2, id);
    bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
    if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
      WFLogMessage(WFLogLevelDebug, "Inbox: updated message " + idText(id) + " in local DB");
    } else {
      WFLogMessage(WFLogLevelError,
                   "Inbox: unable to update message " + idText(id) + " in local DB");
      logStepFailure(db_.get());
    }
    if (statement) sqlite3_reset(statement.get());
  }
}

// Stores the answers in one transaction; insertions[i] always belongs to answers[i]. A failure
// confined to one row, such as a constraint, skips that answer alone: if the second of three fails
// so, entries 0 and 2 are stored and entry 1 is not. A busy file or a lost transaction gives up
// the whole batch, with no entry marked stored. `committed` tells that the transaction went
// through, even if no row did; `busy` tells that a lock was the cause.
WFInboxStore::BatchResult WFInboxStore::Connection::insertMessages(
    const std::vector<const json*>& answers, const std::string& trackingId) {
  BatchResult result;
  result.insertions.resize(answers.size());
  if (answers.empty() || !isOpen()) return result;
  sqlite3* db = db_.get();

  // The write lock up front: a busy file makes the batch wait here (busy time-out), not fail
  // half-way through it.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Inbox: unable to store fetched messages in local DB");
    logStepFailure(db);
    // No transaction was opened, so there is nothing to roll back and the insertions keep their
    // defaults.
    result.busy = isBusy(db);
    return result;
  }
  WFSQLiteStatement insert = WFSQLitePrepare(db, kInsertSQL);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const json& data = *answers[i];
    sqlite3_stmt* statement = insert.get();
    if (statement) {
      // Resetting keeps the old bindings, so they are cleared as well. Parameter 13 is bound only
      // when an answer has a metadata object; without the clearing, an answer without one would be
      // stored with the metadata of the answer before it.
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      bindTextToStatement(statement, 1, jsonMemberOrNull(data, "sline"));
      bindTextToStatement(statement, 2, jsonMemberOrNull(data, "content"));
      bindTextToStatement(statement, 3, jsonMemberOrNull(data, "blbl"));
      bindTextToStatement(statement, 4, jsonMemberOrNull(data, "burl"));
      // Takes the JSON overload: an id that is missing or given as text is stored as 0.
      bindNotificationIdToStatement(statement, 5, jsonMemberOrNull(data, "id"));
      bindTextToStatement(statement, 6, jsonMemberOrNull(data, "phash"));
      bindNumberToStatement(statement, 7, jsonMemberOrNull(data, "read"));
      bindNumberToStatement(statement, 8, jsonMemberOrNull(data, "created"));
      bindNumberToStatement(statement, 9, jsonMemberOrNull(data, "end"));
      bindTextToStatement(statement, 10, jsonMemberOrNull(data, "card_url"));
      bindTextToStatement(statement, 11, jsonMemberOrNull(data, "bg_color"));
      bindTextToStatement(statement, 12, jsonMemberOrNull(data, "fg_color"));
      // An object is stored as its JSON text. For anything else the parameter stays unbound, which
      // SQLite stores as NULL.
      const json& metadata = jsonMemberOrNull(data, "meta_data");
      if (metadata.is_object()) {
        bindTextToStatement(statement, 13, std::optional<std::string>(wf_asJSON(metadata)));
      }
      bindTextToStatement(statement, 14, std::optional<std::string>(trackingId));
    }
    // A statement that could not be prepared is treated like a failed step, so each answer gets
    // its own log entry.
    if (!statement || sqlite3_step(statement) != SQLITE_DONE) {
      WFLogMessage(WFLogLevelError, "Inbox: unable to insert message " +
                                        wf_description(jsonMemberOrNull(data, "id")) +
                                        " into local DB");
      logStepFailure(db);
      // Separates failures that concern the whole batch from those of a single row. In the latter
      // case the transaction is still open and earlier insertions in it are intact, so the loop
      // can continue.
      if (isBusy(db) || endsTransaction(db)) {
        // Read before the ROLLBACK, which would replace the error code on the connection.
        result.busy = isBusy(db);
        // ROLLBACK without an open transaction is itself an error, hence the test whether SQLite
        // has already ended it.
        if (!endsTransaction(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // SQLite rolled the batch back (a full disk, an I/O error): what was stored before
        // this answer is gone too, and there is no transaction left to commit.
        result.insertions.assign(answers.size(), Insertion{});
        return result;
      }
      continue;
    }
    // The row id has to be taken now, since the next insertion on this connection replaces it. It
    // is valid to use only once the batch is committed.
    result.insertions[i] = {true, sqlite3_last_insert_rowid(db)};
  }
  // Releases the insert statement first, so that it is no longer open on the connection when the
  // commit runs.
  insert.reset();
  // A commit that fails because of a lock leaves the transaction open. It is then rolled back and
  // all entries are cleared, so that a caller can submit the same answers again without storing
  // them twice.
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Inbox: unable to store fetched messages in local DB");
    logStepFailure(db);
    result.busy = isBusy(db);
    if (!endsTransaction(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    result.insertions.assign(answers.size(), Insertion{});
    return result;
  }
  result.committed = true;
  // Successes are logged only after the commit, because until then a rollback could still undo
  // them.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!result.insertions[i].stored) continue;
    WFLogMessage(WFLogLevelDebug, "Inbox: inserted message " +
                                      wf_description(jsonMemberOrNull(*answers[i], "id")) +
                                      " into local DB");
  }
  return result;
}

// Nothing is returned for an unknown message, for one without a cached image and for a value that
// is not a blob, as well as for a failed query; callers see all of these as no image.
std::optional<std::vector<std::uint8_t>> WFInboxStore::Connection::loadImage(
    std::uint64_t id, const std::string& trackingId) {
  if (!isOpen()) return std::nullopt;
  WFSQLiteStatement statement = WFSQLitePrepare(db_.get(), kLoadImageSQL);
  if (!statement) return std::nullopt;
  bindNotificationIdToStatement(statement.get(), 1, id);
  bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
  if (sqlite3_step(statement.get()) != SQLITE_ROW ||
      sqlite3_column_type(statement.get(), 0) != SQLITE_BLOB) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
  const int size = sqlite3_column_bytes(statement.get(), 0);
  if (!bytes || size <= 0) return std::nullopt;
  // Copies the bytes, because SQLite's pointer is valid only while the statement stays on this
  // row.
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// A missing or empty image sets the column to NULL, after which loadImage returns nothing. This is
// an update and creates no row: for an id that is not stored it changes nothing and still ends in
// SQLITE_DONE.
void WFInboxStore::Connection::saveImage(const std::optional<std::vector<std::uint8_t>>& png,
                                         std::uint64_t id, const std::string& trackingId) {
  if (!isOpen()) return;
  sqlite3* db = db_.get();
  WFSQLiteStatement statement = WFSQLitePrepare(db, kSaveImageSQL);
  if (statement) {
    if (png && !png->empty()) {
      sqlite3_bind_blob64(statement.get(), 1, png->data(), png->size(), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement.get(), 1);
    }
    bindNotificationIdToStatement(statement.get(), 2, id);
    bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
  }
  if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
    WFLogMessage(WFLogLevelDebug, "Inbox: saved image for message " + idText(id));
  } else {
    WFLogMessage(WFLogLevelError, "Inbox: unable to save image for message " + idText(id));
    logStepFailure(db);
  }
}

// ---- Binders and readers -----------------------------------------------------------------------

// Text counts by its leading decimal integer, as the platform reads a number from text.
std::int64_t WFInboxStore::int64FromJSON(const json& value) {
  // A value from which no integer can be read counts as 0.
  return wrenfeather::integerFromNumberOrText(value).value_or(0);
}

// Maps a JSON value to the unsigned id range without wrapping: negative numbers and NaN become 0,
// fractions are cut off (42.9 gives 42) and floats from 2^64 upwards become the largest id. Text,
// null, objects and arrays give 0.
std::uint64_t WFInboxStore::notificationIdFromJSON(const json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // values. Read as signed, an id of 2^63 would turn negative and end up as 0.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number < 0 ? 0 : static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Converting a double outside the target's range is undefined in C++, so NaN, negative and too
    // large values are dealt with before the cast.
    if (std::isnan(number) || number <= 0) return 0;
    // The bound is 2^64 itself, since 2^64 - 1 has no exact double and would round up to it.
    if (number >= 18446744073709551616.0) return kMax;  // 2^64
    return static_cast<std::uint64_t>(number);
  }
  return 0;
}

// Only JSON strings are kept as text. A number such as 5 is bound as NULL, not as "5", and so is a
// missing member.
void WFInboxStore::bindTextToStatement(sqlite3_stmt* statement, int index, const json& text) {
  if (!text.is_string()) {
    if (statement) sqlite3_bind_null(statement, index);
    return;
  }
  bindTextToStatement(statement, index,
                      std::optional<std::string>(text.get_ref<const std::string&>()));
}

// Keeps absent and empty apart: no value binds NULL, an empty string binds an empty text, and
// safeStringFromStatement reads them back as such. A failed binding is logged but not reported to
// the caller.
void WFInboxStore::bindTextToStatement(sqlite3_stmt* statement, int index,
                                       const std::optional<std::string>& text) {
  if (!statement) return;
  if (!text) {
    sqlite3_bind_null(statement, index);
    return;
  }
  // Up to the first NUL, as the platform's UTF-8 view of a text ends there.
  const std::size_t length = std::min(text->size(), std::char_traits<char>::length(text->c_str()));
  // SQLITE_TRANSIENT makes SQLite copy the text at once, which is required because many callers
  // pass a temporary that is gone before the statement is stepped. A five-byte text with a NUL as
  // its third byte is bound with length 2.
  if (sqlite3_bind_text64(statement, index, text->c_str(), length, SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    WFLogMessage(WFLogLevelError,
                 "Inbox: sqlite3_bind_text failed with error: " +
                     WFSQLiteErrorMessage(sqlite3_db_handle(statement), SQLITE_ERROR));
  }
}

// Never binds NULL: a value that yields no integer is stored as 0.
void WFInboxStore::bindNumberToStatement(sqlite3_stmt* statement, int index, const json& number) {
  if (!statement) return;
  sqlite3_bind_int64(statement, index, int64FromJSON(number));
}

void WFInboxStore::bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                                 const json& notificationId) {
  // Without this test the conversion would still give 0 for other types; here it states that text
  // is not parsed as an id, unlike in bindNumberToStatement.
  const bool isNumber = notificationId.is_number() || notificationId.is_boolean();
  bindNotificationIdToStatement(statement, index,
                                isNumber ? notificationIdFromJSON(notificationId) : 0);
}

// Stores the id's 64 bits unchanged in a signed column: 18446744073709551615 is stored as -1.
// Equality tests in SQL work for all ids, as long as each one is bound through this cast; ordering
// follows the signed value.
void WFInboxStore::bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                                 std::uint64_t notificationId) {
  if (!statement) return;
  sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(notificationId));
}

// Reverses the cast made when binding, so a stored -1 comes back as 18446744073709551615. A NULL
// column reads as 0.
std::uint64_t WFInboxStore::getNotificationIdFromColumn(sqlite3_stmt* statement, int column) {
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
}

// The result owns a copy of the text, so it outlives the next step of the statement.
std::optional<std::string> WFInboxStore::safeStringFromStatement(sqlite3_stmt* statement,
                                                                 int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (!text) {
    // A null pointer alone does not prove a NULL column, since SQLite also returns one when it
    // runs out of memory; in that case the result is an empty string.
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    return std::string();
  }
  // The byte count is asked for after sqlite3_column_text, so it refers to the UTF-8 form that was
  // just produced.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}
