#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Modules/Inbox/WFInboxDatabaseManager.h"
#include "Modules/Inbox/WFSQLite.h"

// One row of RICH_INBOX as the list and state queries read it.
struct WFInboxStoredRow {
  std::int64_t rowId = 0;
  std::uint64_t id = 0;
  std::optional<std::string> subject;
  std::optional<std::string> content;
  std::optional<std::string> label;
  std::optional<std::string> url;
  std::optional<std::string> phash;
  std::int64_t read = 0;
  std::int64_t created = 0;
  std::int64_t end = 0;
  std::optional<std::string> cardUrl;
  std::optional<std::string> backgroundColor;
  std::optional<std::string> foregroundColor;
  std::optional<std::string> metadata;
};

// The inbox's SQLite file: every statement the inbox runs, the schema check and the binders.
// All of it runs on the inbox work queue, one task at a time (nothing here is locked).
class WFInboxStore {
 public:
  // Per-answer outcome of storing a batch of fetched messages.
  struct Insertion {
    bool stored = false;
    std::int64_t rowId = 0;  // of the stored row
  };
  struct BatchResult {
    // False when the batch as a whole did not reach the file (no transaction, a rollback, a
    // failed commit): nothing of it is stored and it may be tried again.
    bool committed = false;
    // Not committed because another connection held the file: worth another attempt.
    bool busy = false;
    std::vector<Insertion> insertions;  // one per answer, in order; all unstored when not committed
  };

  // One open connection to the file, closed when the scope ends. Every operation of a task runs
  // through one scope; a scope that failed to open answers every query with nothing.
  class Connection {
   public:
    Connection(Connection&&) = default;
    Connection& operator=(Connection&&) = default;

    bool isOpen() const { return static_cast<bool>(db_) && openResult_ == 0; }
    int openResult() const { return openResult_; }
    std::string errorMessage() const;
    int errorCode() const;

    // (NOTIF_ID, READ) of the tracking id's rows, by NOTIF_ID descending.
    std::vector<std::pair<std::uint64_t, std::int64_t>> stateRows(const std::string& trackingId);
    // (NOTIF_ID, READ) of the tracking id's rows, in the table's order.
    std::vector<std::pair<std::uint64_t, std::int64_t>> localRecords(const std::string& trackingId);
    std::vector<std::uint64_t> trashIds(const std::string& trackingId);
    // The list query's rows (CREATED, then NOTIF_ID, descending), or the one row `rowId`.
    std::vector<WFInboxStoredRow> listRows(const std::string& trackingId);
    std::vector<WFInboxStoredRow> listRow(std::int64_t rowId);
    // (READ, END, NOTIF_ID) of the count query, in the table's order.
    struct CountRow {
      std::int64_t read;
      std::int64_t end;
      std::uint64_t id;
    };
    std::vector<CountRow> countRows(const std::string& trackingId);
    // READ of the last matching row; 0 when there is none.
    std::int64_t readState(std::uint64_t id, const std::string& trackingId);

    // The result code of the step (SQLITE_DONE on success); nothing when the update cannot be
    // prepared.
    std::optional<int> setRead(std::uint64_t id, const std::string& trackingId,
                               const nlohmann::json& read);
    // The result code of the step (SQLITE_DONE on success), or of the failed preparation.
    int deleteMessage(std::uint64_t id, const std::string& trackingId);
    int addToTrash(std::uint64_t id, const std::string& trackingId);
    // The reconciliation's deletions and read updates, each step logged.
    void deleteRemovedMessages(const std::vector<std::uint64_t>& ids,
                               const std::string& trackingId);
    void updateReadStates(const std::vector<std::pair<std::uint64_t, nlohmann::json>>& changes,
                          const std::string& trackingId);
    // Stores fetched answers in one transaction; a failed step of one answer skips only that
    // answer, a failure of the transaction rolls back the whole batch. Failures are logged once.
    BatchResult insertMessages(const std::vector<const nlohmann::json*>& answers,
                               const std::string& trackingId);

    // The cached card bytes, or nothing (no row, NULL).
    std::optional<std::vector<std::uint8_t>> loadImage(std::uint64_t id,
                                                       const std::string& trackingId);
    // Writes the bytes (NULL when absent); logs the outcome.
    void saveImage(const std::optional<std::vector<std::uint8_t>>& png, std::uint64_t id,
                   const std::string& trackingId);

   private:
    friend class WFInboxStore;
    Connection() = default;
    WFSQLiteConnection db_;
    int openResult_ = 0;
  };

  // `path` empty: no documents folder, every open fails.
  explicit WFInboxStore(std::string path);

  const std::string& path() const { return path_; }
  // Opens the file for the scope of one task.
  Connection open() const;
  // The schema check: keeps the file at the current version and replaces a damaged one.
  void checkSchema();

  // Statement binders and readers. Parameter indexes count from 1, columns from 0.
  // Text is copied by SQLite; anything but text binds NULL.
  static void bindTextToStatement(sqlite3_stmt* statement, int index, const nlohmann::json& text);
  static void bindTextToStatement(sqlite3_stmt* statement, int index,
                                  const std::optional<std::string>& text);
  // A number's signed 64-bit value (saturated; booleans 1/0), the decimal integer at the start
  // of a text, 0 for anything else.
  static void bindNumberToStatement(sqlite3_stmt* statement, int index,
                                    const nlohmann::json& number);
  // An unsigned 64-bit id stored by its bits in the signed column.
  static void bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                            const nlohmann::json& notificationId);
  static void bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                            std::uint64_t notificationId);
  static std::uint64_t getNotificationIdFromColumn(sqlite3_stmt* statement, int column);
  static std::optional<std::string> safeStringFromStatement(sqlite3_stmt* statement, int index);

  // The conversions the binders use, for values of the service's answers.
  static std::int64_t int64FromJSON(const nlohmann::json& value);
  static std::uint64_t notificationIdFromJSON(const nlohmann::json& value);

 private:
  const std::string path_;
  WFInboxDatabaseManager databaseManager_;
};
