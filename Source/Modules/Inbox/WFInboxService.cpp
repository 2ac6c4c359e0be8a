#include "Modules/Inbox/WFInboxService.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSObject+WFDescription.h"
#include "Categories/NSString+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFError.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Inbox/WFInboxContent.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Tracking/WFEventService.h"
#include "Platform/Clock.h"

namespace {

using json = nlohmann::json;

constexpr const char* kQueueNamespace = "com.wrenfeather";

constexpr const char* kListSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END ,     "
    "   CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE TRACKING_ID "
    "= ? ORDER BY CREATED DESC, NOTIF_ID DESC";
// The list columns of one row, to add a row just stored to a list kept in memory.
constexpr const char* kListRowSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END , "
    "CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE ID = ?";
constexpr const char* kUnreadCountSQL =
    "SELECT READ,END,NOTIF_ID FROM RICH_INBOX WHERE TRACKING_ID = ?";
constexpr const char* kReadStateSQL =
    "SELECT READ FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kUpdateReadSQL =
    "UPDATE RICH_INBOX SET READ = ? WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kDeleteSQL = "DELETE FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kTrashSQL =
    "INSERT OR IGNORE INTO RICH_TRASH (NOTIF_ID, TRACKING_ID) VALUES (?,?)";
constexpr const char* kStateSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END ,     "
    "       CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE "
    "TRACKING_ID = ? ORDER BY NOTIF_ID DESC";
constexpr const char* kLocalRecordsSQL =
    "SELECT NOTIF_ID,READ FROM RICH_INBOX WHERE TRACKING_ID = ?";
constexpr const char* kTrashIdsSQL = "SELECT NOTIF_ID FROM RICH_TRASH WHERE TRACKING_ID = ?";
constexpr const char* kInsertSQL =
    "INSERT INTO RICH_INBOX (subject, content, label, url, notif_id, phash, read, created,       "
    "  end, card_url, background_color, foreground_color, metadata, tracking_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kLoadImageSQL =
    "SELECT CARD_IMAGE FROM RICH_INBOX WHERE NOTIF_ID = ? AND TRACKING_ID = ?";
constexpr const char* kSaveImageSQL =
    "UPDATE RICH_INBOX SET CARD_IMAGE = ? WHERE NOTIF_ID = ? AND TRACKING_ID = ?";

double now() { return wrenfeather::platform::Clock::shared()->now(); }

std::string idText(std::uint64_t id) { return std::to_string(id); }

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& memberOrNull(const json& object, const char* key) {
  static const json kNull;
  const json* value = member(object, key);
  return value ? *value : kNull;
}

// The value at `key` as %@ renders it, "(null)" when absent.
std::string describeMember(const json& object, const char* key) {
  return wf_description(memberOrNull(object, key));
}

// A number as a signed 64-bit value, booleans as 1/0; anything else 0.
std::int64_t numberOrZero(const json& value) {
  return value.is_number() || value.is_boolean() ? WFInboxService::int64FromJSON(value) : 0;
}

long saturatedLong(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<long>::max())) {
    return std::numeric_limits<long>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<long>::min())) {
    return std::numeric_limits<long>::min();
  }
  return static_cast<long>(value);
}

void logStepFailure(sqlite3* db) {
  WFLogMessage(WFLogLevelError,
               std::string("sqlite3_errmsg - ") + WFSQLiteErrorMessage(db, SQLITE_ERROR));
  WFLogMessage(WFLogLevelError,
               "sqlite3_errcode - " + std::to_string(db ? sqlite3_errcode(db) : SQLITE_CANTOPEN));
}

void onMainQueue(std::function<void()> task) {
  wrenfeather::platform::Dispatch::mainQueue()->async(std::move(task));
}

}  // namespace

// One decoded row of the list query.
struct WFInboxService::Row {
  std::int64_t rowId = 0;
  std::uint64_t id = 0;
  std::int64_t read = 0;
  std::int64_t created = 0;
  std::int64_t end = 0;
  std::shared_ptr<WFInboxMessage> message;
};

// One synchronisation from its answer to its end: what its reconciliation and its insertions
// share. Each run has its own, so runs that overlap (after a get-messages wait timed out) never
// decide for each other whether a list was delivered.
struct WFInboxService::SyncRun {
  std::string trackingId;
  ListCompletion completion;
  wrenfeather::platform::Group finishGroup;
  wrenfeather::platform::Group insertGroup;

  // Work queue only.
  bool countsInserts = false;  // each stored answer leaves insertGroup
  bool anyInserted = false;
  std::vector<std::pair<std::uint64_t, std::optional<json>>> pending;
  // The run's list, read once and then kept up to date with its own insertions; valid while
  // nothing else changed the listed columns (listGeneration).
  bool haveRows = false;
  std::uint64_t rowsGeneration = 0;
  std::vector<Row> rows;  // in the list query's order
};

WFInboxService::WFInboxService(std::shared_ptr<WFSettings> settings,
                               std::weak_ptr<WFEventService> eventService,
                               std::shared_ptr<WFConfigService> configService,
                               std::shared_ptr<WFURLBuilder> urlBuilder,
                               std::shared_ptr<WFURLSession> urlSession)
    : settings_(std::move(settings)),
      eventService_(std::move(eventService)),
      configService_(std::move(configService)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      databaseManager_(std::make_shared<WFInboxDatabaseManager>()),
      backgroundQueue_(wrenfeather::platform::Dispatch::makeSerialQueue(
          std::string(kQueueNamespace) + ".InboxService")),
      inboxSyncQueue_(wrenfeather::platform::Dispatch::makeSerialQueue(
          std::string(kQueueNamespace) + ".InboxServiceSync")),
      databasePath_(WFInboxDatabaseManager::databaseV2PlusPath()) {
  // The manager has no state: the check holds it, not the service, so it may outlive us.
  backgroundQueue_->async(
      [manager = databaseManager_] { manager->performSchemaUpgradeDowngrade(); });
}

WFInboxService::~WFInboxService() = default;

std::optional<double> WFInboxService::lastSync() const {
  std::lock_guard<std::mutex> lock(syncMutex_);
  return lastSync_;
}

std::optional<std::string> WFInboxService::lastSyncTrackingId() const {
  std::lock_guard<std::mutex> lock(syncMutex_);
  return lastSyncTrackingId_;
}

// ---- Database steps ----------------------------------------------------------------------------

bool WFInboxService::openDatabase() {
  lastOpenResult_ = WFSQLiteOpen(databasePath_, appInboxDB_);
  if (lastOpenResult_ != SQLITE_OK) {
    // Keep the failed handle's message for the error object; the caller closes it.
    return false;
  }
  return true;
}

void WFInboxService::closeDatabase() { appInboxDB_.reset(); }

wrenfeather::platform::ErrorPtr WFInboxService::databaseError(const char* key, long value) const {
  return WFError::errorWithDomain(WFErrorDomainInbox, 0,
                                  WFSQLiteErrorMessage(appInboxDB_.get(), SQLITE_ERROR),
                                  json{{key, value}});
}

wrenfeather::platform::ErrorPtr WFInboxService::openError() const {
  const std::string message = WFSQLiteErrorMessage(appInboxDB_.get(), lastOpenResult_);
  WFLogMessage(WFLogLevelError, "Inbox: unable to open the local DB: " + message);
  return WFError::errorWithDomain(WFErrorDomainInbox, 0, message,
                                  json{{"sqlite3_errcode", lastOpenResult_}});
}

// ---- Binders and readers -----------------------------------------------------------------------

std::int64_t WFInboxService::int64FromJSON(const json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (number >= 9223372036854775808.0) return kMax;
    if (number <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    // The decimal integer at the start, after blanks and an optional sign; saturated.
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
      ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (negative) {
      if (overflow || magnitude > static_cast<std::uint64_t>(kMax) + 1) return kMin;
      return magnitude == static_cast<std::uint64_t>(kMax) + 1
                 ? kMin
                 : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > static_cast<std::uint64_t>(kMax)) return kMax;
    return static_cast<std::int64_t>(magnitude);
  }
  return 0;
}

std::uint64_t WFInboxService::notificationIdFromJSON(const json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number < 0 ? 0 : static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number) || number <= 0) return 0;
    if (number >= 18446744073709551616.0) return kMax;  // 2^64
    return static_cast<std::uint64_t>(number);
  }
  return 0;
}

void WFInboxService::bindTextToStatement(sqlite3_stmt* statement, int index, const json& text) {
  if (!text.is_string()) {
    sqlite3_bind_null(statement, index);
    return;
  }
  bindTextToStatement(statement, index, std::optional<std::string>(text.get<std::string>()));
}

void WFInboxService::bindTextToStatement(sqlite3_stmt* statement, int index,
                                         const std::optional<std::string>& text) {
  if (!statement) return;
  if (!text) {
    sqlite3_bind_null(statement, index);
    return;
  }
  // Up to the first NUL, as the platform's UTF-8 view of a text ends there.
  const std::size_t length = std::min(text->size(), std::char_traits<char>::length(text->c_str()));
  if (sqlite3_bind_text(statement, index, text->c_str(), static_cast<int>(length),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Inbox: sqlite3_bind_text failed with error: " +
                                      WFSQLiteErrorMessage(appInboxDB_.get(), SQLITE_ERROR));
  }
}

void WFInboxService::bindNumberToStatement(sqlite3_stmt* statement, int index, const json& number) {
  if (!statement) return;
  sqlite3_bind_int64(statement, index, int64FromJSON(number));
}

void WFInboxService::bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                                   const json& notificationId) {
  const bool isNumber = notificationId.is_number() || notificationId.is_boolean();
  bindNotificationIdToStatement(statement, index,
                                isNumber ? notificationIdFromJSON(notificationId) : 0);
}

void WFInboxService::bindNotificationIdToStatement(sqlite3_stmt* statement, int index,
                                                   std::uint64_t notificationId) {
  if (!statement) return;
  sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(notificationId));
}

std::uint64_t WFInboxService::getNotificationIdFromColumn(sqlite3_stmt* statement, int column) {
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement, column));
}

std::optional<std::string> WFInboxService::safeStringFromStatement(sqlite3_stmt* statement,
                                                                   int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (!text) {
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    return std::string();
  }
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// ---- List and count ----------------------------------------------------------------------------

std::vector<WFInboxService::Row> WFInboxService::readListRows(sqlite3_stmt* statement) {
  std::vector<Row> rows;
  if (!statement) return rows;
  std::weak_ptr<WFInboxService> self = weak_from_this();
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    row.rowId = sqlite3_column_int64(statement, 0);
    auto subject = safeStringFromStatement(statement, 1);
    auto content = safeStringFromStatement(statement, 2);
    auto label = safeStringFromStatement(statement, 3);
    auto url = safeStringFromStatement(statement, 4);
    row.id = getNotificationIdFromColumn(statement, 5);
    auto phash = safeStringFromStatement(statement, 6);
    row.read = sqlite3_column_int64(statement, 7);
    row.created = sqlite3_column_int64(statement, 8);
    row.end = sqlite3_column_int64(statement, 9);
    auto cardUrl = safeStringFromStatement(statement, 10);
    auto background = safeStringFromStatement(statement, 11);
    auto foreground = safeStringFromStatement(statement, 12);
    auto metadataText = safeStringFromStatement(statement, 13);
    std::optional<json> metadata;
    if (metadataText) metadata = wf_dictionaryWithJSON(metadataText);
    row.message = std::make_shared<WFInboxMessage>(
        row.id, self, std::move(subject), wrenfeather::inboxDisplayContent(content),
        std::move(label), std::move(url), std::move(phash), row.read,
        static_cast<double>(row.created), static_cast<double>(row.end), std::move(cardUrl),
        std::move(background), std::move(foreground), std::move(metadata));
    rows.push_back(std::move(row));
  }
  return rows;
}

WFInboxService::MessageList WFInboxService::listFromRows(const std::vector<Row>& rows) const {
  const double time = now();
  MessageList list;
  list.reserve(rows.size());
  std::unordered_set<std::uint64_t> seen;
  for (const Row& row : rows) {
    if (!(time < static_cast<double>(row.end))) continue;
    if (!seen.insert(row.id).second) continue;
    list.push_back(row.message);
  }
  return list;
}

long WFInboxService::countFromRows(const std::vector<Row>& rows) const {
  // The count query has no order: SQLite yields the rows in the table's own (row id) order, and
  // the first unexpired row of each id counts.
  const double time = now();
  std::unordered_map<std::uint64_t, const Row*> first;
  for (const Row& row : rows) {
    if (!(time < static_cast<double>(row.end))) continue;
    auto [it, inserted] = first.emplace(row.id, &row);
    if (!inserted && row.rowId < it->second->rowId) it->second = &row;
  }
  long count = 0;
  for (const auto& entry : first) {
    if (entry.second->read == 0) ++count;
  }
  return count;
}

WFInboxService::MessageList WFInboxService::getInboxList(const std::string& trackingId) {
  if (!openDatabase()) {
    closeDatabase();
    return {};
  }
  std::vector<Row> rows;
  {
    WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kListSQL);
    bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
    rows = readListRows(statement.get());
  }
  closeDatabase();
  return listFromRows(rows);
}

long WFInboxService::getUnreadCount(const std::string& trackingId) {
  if (!openDatabase()) {
    closeDatabase();
    return 0;
  }
  long count = 0;
  {
    WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kUnreadCountSQL);
    if (statement) {
      bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
      const double time = now();
      std::unordered_set<std::uint64_t> seen;
      while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const std::int64_t read = sqlite3_column_int64(statement.get(), 0);
        const std::int64_t end = sqlite3_column_int64(statement.get(), 1);
        const std::uint64_t id = getNotificationIdFromColumn(statement.get(), 2);
        if (!(time < static_cast<double>(end))) continue;
        if (!seen.insert(id).second) continue;
        if (read == 0) ++count;
      }
    }
  }
  closeDatabase();
  return count;
}

void WFInboxService::runMessageListBlockCallback(const std::string& trackingId,
                                                 const ListCompletion& completion) {
  if (!completion) return;
  MessageList list = getInboxList(trackingId);
  const long count = getUnreadCount(trackingId);
  onMainQueue([completion, list = std::move(list), count] { completion(list, count); });
}

void WFInboxService::runMessageUpdatedBlockCallback(const UpdateCompletion& completion,
                                                    wrenfeather::platform::ErrorPtr error,
                                                    const std::string& trackingId) {
  if (!completion) return;
  const long count = getUnreadCount(trackingId);
  onMainQueue([completion, error = std::move(error), count] { completion(error, count); });
}

// ---- Get, open, delete -------------------------------------------------------------------------

void WFInboxService::getInboxMessagesWithCompletionHandler(ListCompletion completion) {
  const std::string trackingId = settings_ ? settings_->trackingId() : std::string();
  auto self = shared_from_this();
  inboxSyncQueue_->async([self, trackingId, completion = std::move(completion)] {
    WFLogMessage(WFLogLevelDebug, "Inbox: enter sync queue");
    if (self->isReturningLocalDatabaseResult(trackingId)) {
      WFLogMessage(WFLogLevelDebug, "Inbox: loading message from database only");
      self->backgroundQueue_->async([self, trackingId, completion] {
        self->runMessageListBlockCallback(trackingId, completion);
      });
      return;
    }
    WFLogMessage(WFLogLevelDebug, "Inbox: perform sync");
    wrenfeather::platform::Group finishGroup;
    finishGroup.enter();
    self->syncMessages(
        trackingId, [self, trackingId, completion, finishGroup](std::optional<json> list) {
          {
            std::lock_guard<std::mutex> lock(self->syncMutex_);
            self->lastSync_ = now();
            self->lastSyncTrackingId_ = trackingId;
          }
          self->backgroundQueue_->async(
              [self, list = std::move(list), trackingId, completion, finishGroup]() mutable {
                self->updateRecords(std::move(list), trackingId, completion, finishGroup);
              });
        });
    // A time-out frees the queue; the synchronisation carries on and still calls back.
    (void)finishGroup.wait(kSyncWaitSeconds);
  });
}

bool WFInboxService::isReturningLocalDatabaseResult(const std::string& trackingId) {
  std::optional<double> last;
  {
    std::lock_guard<std::mutex> lock(syncMutex_);
    if (!lastSync_) return false;
    if (!lastSyncTrackingId_ || *lastSyncTrackingId_ != trackingId) return false;
    last = lastSync_;
  }
  const long limit = configService_ ? configService_->integerForService(WFCONFIGSERVICEINBOX,
                                                                        "sync_time_limit_s", 30)
                                    : 30;
  const double elapsed = now() - *last;
  WFLogMessage(WFLogLevelDebug, "Inbox: last sync occured " +
                                    std::to_string(saturatedLong(elapsed)) +
                                    " seconds ago, limit set to " + std::to_string(limit));
  return elapsed < static_cast<double>(limit);
}

void WFInboxService::openInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                                      UpdateCompletion completion) {
  openInboxMessage(message, "", std::move(completion));
}

void WFInboxService::openInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                                      const std::string& sourcePage, UpdateCompletion completion) {
  if (!message) return;
  const std::uint64_t id = message->messageId();
  std::string trackingId;
  if (settings_) {
    settings_->setPhash(message->phash());
    trackingId = settings_->trackingId();
  }
  std::shared_ptr<WFEventService> events = eventService_.lock();
  auto self = shared_from_this();
  backgroundQueue_->async([self, id, trackingId, sourcePage, events,
                           completion = std::move(completion)] {
    std::int64_t read = 0;
    if (self->openDatabase()) {
      WFSQLiteStatement statement = WFSQLitePrepare(self->appInboxDB_.get(), kReadStateSQL);
      if (statement) {
        bindNotificationIdToStatement(statement.get(), 1, id);
        self->bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
          read = sqlite3_column_int64(statement.get(), 0);
        }
      }
    }
    self->closeDatabase();

    if (read != 0) {
      if (events)
        events->registerEventWithType("Re-Read", "Rich " + sourcePage + " Message Re-Read");
      self->runMessageUpdatedBlockCallback(completion, nullptr, trackingId);
      return;
    }

    wrenfeather::platform::ErrorPtr error;
    if (!self->openDatabase()) {
      error = self->openError();
    } else {
      WFSQLiteStatement statement = WFSQLitePrepare(self->appInboxDB_.get(), kUpdateReadSQL);
      if (!statement) {
        error = self->databaseError("sqlite3_errcode", sqlite3_errcode(self->appInboxDB_.get()));
      } else {
        sqlite3_bind_int64(statement.get(), 1, 1);
        bindNotificationIdToStatement(statement.get(), 2, id);
        self->bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) {
          ++self->listGeneration_;
          WFLogMessage(WFLogLevelDebug, "Inbox: updated message " + idText(id) + " in local DB");
        } else {
          error = self->databaseError("sqlite3_step result", rc);
          WFLogMessage(
              WFLogLevelError,
              "Inbox: encountered error when updating message " + idText(id) + " in local DB",
              json(error->description));
        }
      }
    }
    self->closeDatabase();

    self->updateServerRecordForNotificationId(id, trackingId);
    if (events) events->registerEventWithType("Read", "Rich " + sourcePage + " Message Opened");
    self->runMessageUpdatedBlockCallback(completion, error, trackingId);
  });
}

void WFInboxService::deleteInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                                        UpdateCompletion completion) {
  if (!message) return;
  const std::uint64_t id = message->messageId();
  const std::optional<std::string> phash = message->phash();
  const std::string trackingId = settings_ ? settings_->trackingId() : std::string();
  std::shared_ptr<WFEventService> events = eventService_.lock();
  auto self = shared_from_this();
  backgroundQueue_->async([self, id, phash, trackingId, events,
                           completion = std::move(completion)] {
    wrenfeather::platform::ErrorPtr error;
    if (!self->openDatabase()) {
      error = self->openError();
    } else {
      {
        WFSQLiteStatement statement = WFSQLitePrepare(self->appInboxDB_.get(), kDeleteSQL);
        bindNotificationIdToStatement(statement.get(), 1, id);
        self->bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
        if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
          ++self->listGeneration_;
          WFLogMessage(WFLogLevelDebug, "Inbox: deleted message " + idText(id) + " from local DB");
        } else {
          WFLogMessage(WFLogLevelError,
                       "Inbox: unable to delete message " + idText(id) + " from local DB");
          error = self->databaseError("sqlite3_errcode", sqlite3_errcode(self->appInboxDB_.get()));
        }
      }
      {
        WFSQLiteStatement statement = WFSQLitePrepare(self->appInboxDB_.get(), kTrashSQL);
        bindNotificationIdToStatement(statement.get(), 1, id);
        self->bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
        if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
          WFLogMessage(WFLogLevelDebug, "Inbox: message " + idText(id) + " added to trash table");
        } else {
          WFLogMessage(WFLogLevelError,
                       "Inbox: unable to add message " + idText(id) + " to trash table");
          logStepFailure(self->appInboxDB_.get());
        }
      }
    }
    self->closeDatabase();

    self->runMessageUpdatedBlockCallback(completion, error, trackingId);
    self->deleteServerRecordForNotificationId(id, trackingId);
    if (events) {
      events->registerEventWithType("Delete", json("Inbox Message Deleted"), phash, {});
    }
  });
}

// ---- Synchronisation ---------------------------------------------------------------------------

void WFInboxService::syncMessages(const std::string& trackingId, SyncCompletion completion) {
  auto self = shared_from_this();
  backgroundQueue_->async([self, trackingId, completion = std::move(completion)] {
    self->getStateHash(trackingId, [self, trackingId, completion](const std::string& stateText) {
      self->syncWithHash(wf_md5(stateText), trackingId, 0, completion);
    });
  });
}

void WFInboxService::getStateHash(const std::string& trackingId,
                                  const std::function<void(const std::string&)>& completion) {
  json rows = json::array();
  if (openDatabase()) {
    WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kStateSQL);
    if (statement) {
      bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
      while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        rows.push_back(json{{"id", getNotificationIdFromColumn(statement.get(), 5)},
                            {"read", sqlite3_column_int64(statement.get(), 7)}});
      }
    }
  }
  closeDatabase();
  const std::string stateText = wf_asJSON(json{{"notification", std::move(rows)}});
  if (completion) completion(stateText);
}

void WFInboxService::syncWithHash(std::optional<std::string> hash, const std::string& trackingId,
                                  int syncCount, SyncCompletion completion) {
  if (!completion) return;
  if (!hash) {
    completion(std::nullopt);
    return;
  }
  if (!urlSession_ || !urlBuilder_) {
    completion(std::nullopt);
    return;
  }
  auto self = shared_from_this();
  urlSession_->GETJSON(
      urlBuilder_->inboxStateURLWithTrackingId(trackingId, *hash),
      [self, trackingId, syncCount, completion](std::optional<json> answer, long,
                                                wrenfeather::platform::ErrorPtr error) {
        if (error || !answer || !answer->is_object()) {
          completion(std::nullopt);
          return;
        }
        const json& complete = memberOrNull(*answer, "synchronisation_complete");
        const bool isComplete = (complete.is_boolean() && complete.get<bool>()) ||
                                (complete.is_number() && numberOrZero(complete) != 0);
        if (!isComplete) {
          if (syncCount < kMaxStateRequests - 1) {
            const json& next = memberOrNull(*answer, "state_hash");
            self->syncWithHash(next.is_string()
                                   ? std::optional<std::string>(next.get<std::string>())
                                   : std::nullopt,
                               trackingId, syncCount + 1, completion);
            return;
          }
          // The last allowed answer is still not final: its list is partial, and reconciling it
          // would delete stored messages the service still has. Keep the store as it is.
          completion(std::nullopt);
          return;
        }
        const json* list = member(*answer, "notification");
        completion(list ? std::optional<json>(*list) : std::nullopt);
      });
}

void WFInboxService::updateRecords(std::optional<json> list, const std::string& trackingId,
                                   ListCompletion messageListBlock,
                                   wrenfeather::platform::Group syncFinishGroup) {
  auto run = std::make_shared<SyncRun>();
  run->trackingId = trackingId;
  run->completion = std::move(messageListBlock);
  run->finishGroup = syncFinishGroup;
  run->countsInserts = true;

  // 0. Without a list (failed requests, or a "notification" that is not an array).
  if (!list || !list->is_array()) {
    runMessageListBlockCallback(trackingId, run->completion);
    run->finishGroup.leave();
    return;
  }

  // 1. Local state.
  std::vector<std::uint64_t> localIds;
  std::vector<std::pair<std::uint64_t, std::int64_t>> localRecords;
  std::vector<std::uint64_t> trashIds;
  if (openDatabase()) {
    {
      WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kLocalRecordsSQL);
      if (statement) {
        bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
          const std::uint64_t id = getNotificationIdFromColumn(statement.get(), 0);
          localIds.push_back(id);
          localRecords.emplace_back(id, sqlite3_column_int64(statement.get(), 1));
        }
      }
    }
    {
      WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kTrashIdsSQL);
      if (statement) {
        bindTextToStatement(statement.get(), 1, std::optional<std::string>(trackingId));
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
          trashIds.push_back(getNotificationIdFromColumn(statement.get(), 0));
        }
      }
    }
  }
  closeDatabase();

  // 2. Service ids, in the list's order; elements that are not objects are skipped.
  std::vector<std::uint64_t> serviceIds;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    const json& id = memberOrNull(element, "id");
    serviceIds.push_back(id.is_number() || id.is_boolean() ? notificationIdFromJSON(id) : 0);
  }

  // 3. Messages deleted here that the service still lists are deleted there (again).
  for (const std::uint64_t trashed : trashIds) {
    if (std::find(serviceIds.begin(), serviceIds.end(), trashed) == serviceIds.end()) continue;
    deleteServerRecordForNotificationId(trashed, trackingId);
    serviceIds.erase(std::remove(serviceIds.begin(), serviceIds.end(), trashed), serviceIds.end());
  }
  const std::unordered_set<std::uint64_t> serviceSet(serviceIds.begin(), serviceIds.end());

  // 4. Messages the service no longer lists.
  std::vector<std::uint64_t> removed;
  for (const std::uint64_t id : localIds) {
    if (!serviceSet.count(id)) removed.push_back(id);
  }
  if (!removed.empty() && openDatabase()) {
    WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kDeleteSQL);
    if (statement) {
      for (const std::uint64_t id : removed) {
        bindNotificationIdToStatement(statement.get(), 1, id);
        bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
        if (sqlite3_step(statement.get()) == SQLITE_DONE) {
          WFLogMessage(WFLogLevelDebug, "Inbox: deleted message " + idText(id) + " from local DB");
        } else {
          WFLogMessage(WFLogLevelError,
                       "Inbox: unable to delete message " + idText(id) + " from local DB");
          logStepFailure(appInboxDB_.get());
        }
        sqlite3_reset(statement.get());
      }
      ++listGeneration_;
    }
  }
  closeDatabase();

  // 5. Read states, both ways.
  std::unordered_multimap<std::uint64_t, std::int64_t> localReads(localRecords.begin(),
                                                                  localRecords.end());
  bool updateNeeded = false;
  std::vector<std::pair<std::uint64_t, json>> changes;  // (id, service read) for local updates
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    const json& idValue = memberOrNull(element, "id");
    const std::uint64_t id =
        idValue.is_number() || idValue.is_boolean() ? notificationIdFromJSON(idValue) : 0;
    const std::int64_t serviceRead = numberOrZero(memberOrNull(element, "read"));
    auto range = localReads.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == serviceRead) continue;
      if (it->second == 1) {
        updateServerRecordForNotificationId(id, trackingId);
      } else {
        changes.emplace_back(id, json(serviceRead));
        updateNeeded = true;
      }
    }
  }
  if (updateNeeded && openDatabase()) {
    WFSQLiteStatement statement = WFSQLitePrepare(appInboxDB_.get(), kUpdateReadSQL);
    for (const auto& [id, serviceRead] : changes) {
      bindNumberToStatement(statement.get(), 1, serviceRead);
      bindNotificationIdToStatement(statement.get(), 2, id);
      bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
      if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
        WFLogMessage(WFLogLevelDebug, "Inbox: updated message " + idText(id) + " in local DB");
      } else {
        WFLogMessage(WFLogLevelError,
                     "Inbox: unable to update message " + idText(id) + " in local DB");
        logStepFailure(appInboxDB_.get());
      }
      if (statement) sqlite3_reset(statement.get());
    }
    ++listGeneration_;
  }
  closeDatabase();

  // 6. New messages: every request goes out at once; answers are stored as they reach the work
  // queue, those that wait there together in one transaction.
  const std::unordered_set<std::uint64_t> localSet(localIds.begin(), localIds.end());
  auto self = shared_from_this();
  for (const std::uint64_t id : serviceIds) {
    if (localSet.count(id)) continue;
    run->insertGroup.enter();
    requestMessageDataForNotification(id, trackingId, [self, run, id](std::optional<json> data) {
      run->pending.emplace_back(id, std::move(data));
      if (run->pending.size() == 1) {
        // The first answer of a batch: store the batch once the answers already waiting behind
        // this task have joined it.
        self->backgroundQueue_->async([self, run] { self->insertPending(run); });
      }
    });
  }

  // 7.
  run->insertGroup.notify(backgroundQueue_, [self, run] { self->finishReconciliation(run); });
}

void WFInboxService::finishReconciliation(const std::shared_ptr<SyncRun>& run) {
  if (!run->anyInserted) runMessageListBlockCallback(run->trackingId, run->completion);
  run->finishGroup.leave();
}

void WFInboxService::requestMessageDataForNotification(std::uint64_t notificationId,
                                                       const std::string& trackingId,
                                                       MessageDataCompletion completion) {
  auto self = shared_from_this();
  auto deliver = [self, completion](std::optional<json> data) {
    self->backgroundQueue_->async([completion, data = std::move(data)]() mutable {
      if (completion) completion(std::move(data));
    });
  };
  if (!urlSession_ || !urlBuilder_) {
    deliver(std::nullopt);
    return;
  }
  urlSession_->GETJSON(
      urlBuilder_->inboxMessageURLWithNotificationId(notificationId, trackingId),
      [deliver](std::optional<json> answer, long, wrenfeather::platform::ErrorPtr error) {
        if (error || !answer || !answer->is_object()) {
          deliver(std::nullopt);
        } else {
          deliver(std::move(answer));
        }
      });
}

void WFInboxService::insertNotification(std::uint64_t notificationId, const std::string& trackingId,
                                        std::optional<json> data, ListCompletion messageListBlock) {
  auto run = std::make_shared<SyncRun>();
  run->trackingId = trackingId;
  run->completion = std::move(messageListBlock);
  run->pending.emplace_back(notificationId, std::move(data));
  insertPending(run);
}

void WFInboxService::insertPending(const std::shared_ptr<SyncRun>& run) {
  std::vector<std::pair<std::uint64_t, std::optional<json>>> batch;
  batch.swap(run->pending);
  if (batch.empty()) return;
  // Each answer of a synchronisation leaves its insert group once handled, whatever became of it.
  class LeaveGroup {
   public:
    LeaveGroup(wrenfeather::platform::Group group, std::size_t count)
        : group_(std::move(group)), count_(count) {}
    ~LeaveGroup() {
      for (std::size_t i = 0; i < count_; ++i) group_.leave();
    }
    LeaveGroup(const LeaveGroup&) = delete;
    LeaveGroup& operator=(const LeaveGroup&) = delete;

   private:
    wrenfeather::platform::Group group_;
    std::size_t count_;
  };
  const LeaveGroup leaver(run->insertGroup, run->countsInserts ? batch.size() : 0);

  std::vector<std::pair<std::uint64_t, std::optional<json>>> answers;
  for (auto& item : batch) {
    if (!item.second || !item.second->is_object()) {
      WFLogMessage(WFLogLevelWarn, "Inbox: no data returned for message " + idText(item.first));
    } else {
      answers.push_back(std::move(item));
    }
  }
  if (answers.empty()) return;
  if (!openDatabase()) {
    closeDatabase();
    return;
  }

  sqlite3* db = appInboxDB_.get();
  const bool inTransaction = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  WFSQLiteStatement insert = WFSQLitePrepare(db, kInsertSQL);
  WFSQLiteStatement rowQuery = WFSQLitePrepare(db, kListRowSQL);
  struct Delivery {
    MessageList list;
    long count;
  };
  std::vector<Delivery> deliveries;
  bool anyStored = false;
  const bool wantList = static_cast<bool>(run->completion);

  for (const auto& [requestedId, answer] : answers) {
    (void)requestedId;
    const json& data = *answer;
    sqlite3_stmt* statement = insert.get();
    if (statement) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      bindTextToStatement(statement, 1, memberOrNull(data, "sline"));
      bindTextToStatement(statement, 2, memberOrNull(data, "content"));
      bindTextToStatement(statement, 3, memberOrNull(data, "blbl"));
      bindTextToStatement(statement, 4, memberOrNull(data, "burl"));
      bindNotificationIdToStatement(statement, 5, memberOrNull(data, "id"));
      bindTextToStatement(statement, 6, memberOrNull(data, "phash"));
      bindNumberToStatement(statement, 7, memberOrNull(data, "read"));
      bindNumberToStatement(statement, 8, memberOrNull(data, "created"));
      bindNumberToStatement(statement, 9, memberOrNull(data, "end"));
      bindTextToStatement(statement, 10, memberOrNull(data, "card_url"));
      bindTextToStatement(statement, 11, memberOrNull(data, "bg_color"));
      bindTextToStatement(statement, 12, memberOrNull(data, "fg_color"));
      const json& metadata = memberOrNull(data, "meta_data");
      if (metadata.is_object()) {
        bindTextToStatement(statement, 13, std::optional<std::string>(wf_asJSON(metadata)));
      }
      bindTextToStatement(statement, 14, std::optional<std::string>(run->trackingId));
    }
    if (!statement || sqlite3_step(statement) != SQLITE_DONE) {
      WFLogMessage(WFLogLevelError, "Inbox: unable to insert message " +
                                        describeMember(data, "id") + " into local DB");
      logStepFailure(db);
      continue;
    }
    anyStored = true;
    WFLogMessage(WFLogLevelDebug,
                 "Inbox: inserted message " + describeMember(data, "id") + " into local DB");
    if (!wantList) continue;

    // Keep the run's list up to date: read it once, then add each stored row to it.
    const sqlite3_int64 rowId = sqlite3_last_insert_rowid(db);
    if (!run->haveRows || run->rowsGeneration != listGeneration_) {
      WFSQLiteStatement list = WFSQLitePrepare(db, kListSQL);
      bindTextToStatement(list.get(), 1, std::optional<std::string>(run->trackingId));
      run->rows = readListRows(list.get());
      run->haveRows = true;
    } else if (rowQuery) {
      sqlite3_reset(rowQuery.get());
      sqlite3_bind_int64(rowQuery.get(), 1, rowId);
      std::vector<Row> added = readListRows(rowQuery.get());
      for (Row& row : added) {
        // After every row that sorts before or with it: CREATED, then NOTIF_ID (signed), both
        // descending.
        auto position = std::upper_bound(
            run->rows.begin(), run->rows.end(), row, [](const Row& a, const Row& b) {
              if (a.created != b.created) return a.created > b.created;
              return static_cast<std::int64_t>(a.id) > static_cast<std::int64_t>(b.id);
            });
        run->rows.insert(position, std::move(row));
      }
    }
    ++listGeneration_;
    run->rowsGeneration = listGeneration_;
    deliveries.push_back({listFromRows(run->rows), countFromRows(run->rows)});
  }

  insert.reset();
  rowQuery.reset();
  if (inTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    WFLogMessage(WFLogLevelError, "Inbox: unable to store fetched messages in local DB");
    logStepFailure(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    ++listGeneration_;
    run->haveRows = false;
    closeDatabase();
    return;
  }
  closeDatabase();

  if (anyStored) run->anyInserted = true;
  for (Delivery& delivery : deliveries) {
    onMainQueue([completion = run->completion, list = std::move(delivery.list),
                 count = delivery.count] { completion(list, count); });
  }
}

void WFInboxService::updateServerRecordForNotificationId(std::uint64_t notificationId,
                                                         const std::string& trackingId) {
  if (!urlSession_ || !urlBuilder_) return;
  urlSession_->PUT(
      urlBuilder_->inboxMessageURLWithNotificationId(notificationId, trackingId),
      json{{"read", true}},
      [notificationId](std::optional<std::string>, long, wrenfeather::platform::ErrorPtr error) {
        if (error) {
          WFLogMessage(WFLogLevelError, "Inbox: message " + idText(notificationId) +
                                            " could not be marked as read remotely, HTTP error " +
                                            error->description);
        } else {
          WFLogMessage(WFLogLevelDebug,
                       "Inbox: message " + idText(notificationId) + " marked as read remotely");
        }
      });
}

void WFInboxService::deleteServerRecordForNotificationId(std::uint64_t notificationId,
                                                         const std::string& trackingId) {
  if (!urlSession_ || !urlBuilder_) return;
  urlSession_->PUT(
      urlBuilder_->inboxMessageURLWithNotificationId(notificationId, trackingId),
      json{{"deleted", true}},
      [notificationId](std::optional<std::string>, long, wrenfeather::platform::ErrorPtr error) {
        if (error) {
          WFLogMessage(WFLogLevelError, "Inbox: message " + idText(notificationId) +
                                            " could not be deleted remotely, HTTP error " +
                                            error->description);
        } else {
          WFLogMessage(WFLogLevelDebug,
                       "Inbox: message " + idText(notificationId) + " deleted remotely");
        }
      });
}

// ---- Card image cache --------------------------------------------------------------------------

void WFInboxService::loadImageForNotificationId(std::uint64_t notificationId,
                                                const std::string& trackingId,
                                                ImageCompletion completion) {
  auto self = shared_from_this();
  backgroundQueue_->async([self, notificationId, trackingId, completion = std::move(completion)] {
    wrenfeather::platform::ImagePtr image;
    if (self->openDatabase()) {
      WFSQLiteStatement statement = WFSQLitePrepare(self->appInboxDB_.get(), kLoadImageSQL);
      if (statement) {
        bindNotificationIdToStatement(statement.get(), 1, notificationId);
        self->bindTextToStatement(statement.get(), 2, std::optional<std::string>(trackingId));
        if (sqlite3_step(statement.get()) == SQLITE_ROW &&
            sqlite3_column_type(statement.get(), 0) == SQLITE_BLOB) {
          const auto* bytes =
              static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
          const int size = sqlite3_column_bytes(statement.get(), 0);
          if (bytes && size > 0) {
            image = wrenfeather::platform::Image::imageWithData(
                std::vector<std::uint8_t>(bytes, bytes + size));
          }
        }
      }
    }
    self->closeDatabase();
    if (completion) onMainQueue([completion, image] { completion(image); });
  });
}

void WFInboxService::saveImage(wrenfeather::platform::ImagePtr image, std::uint64_t notificationId,
                               const std::string& trackingId, std::function<void()> completion) {
  auto self = shared_from_this();
  backgroundQueue_->async([self, image = std::move(image), notificationId, trackingId,
                           completion = std::move(completion)] {
    if (self->openDatabase()) {
      sqlite3* db = self->appInboxDB_.get();
      WFSQLiteStatement statement = WFSQLitePrepare(db, kSaveImageSQL);
      if (statement) {
        std::optional<std::vector<std::uint8_t>> png;
        if (image) png = image->pngData();
        if (png && !png->empty()) {
          sqlite3_bind_blob64(statement.get(), 1, png->data(), png->size(), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_null(statement.get(), 1);
        }
        bindNotificationIdToStatement(statement.get(), 2, notificationId);
        self->bindTextToStatement(statement.get(), 3, std::optional<std::string>(trackingId));
      }
      if (statement && sqlite3_step(statement.get()) == SQLITE_DONE) {
        WFLogMessage(WFLogLevelDebug, "Inbox: saved image for message " + idText(notificationId));
      } else {
        WFLogMessage(WFLogLevelError,
                     "Inbox: unable to save image for message " + idText(notificationId));
        logStepFailure(db);
      }
    }
    self->closeDatabase();
    if (completion) onMainQueue(completion);
  });
}
