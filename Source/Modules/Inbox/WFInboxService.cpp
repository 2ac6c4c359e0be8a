#include "Modules/Inbox/WFInboxService.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSDictionary+WFValues.h"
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
#include "Modules/Inbox/WFInboxStore.h"
#include "Modules/Tracking/WFEventService.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

namespace {

using json = nlohmann::json;

constexpr const char* kQueueNamespace = "com.wrenfeather";
// The step result SQLite gives a statement that ran to its end.
constexpr int kStepDone = 101;

double now() { return wrenfeather::platform::Clock::shared()->now(); }

std::string idText(std::uint64_t id) { return std::to_string(id); }

using wrenfeather::jsonMember;

using wrenfeather::jsonMemberOrNull;

// A number as a signed 64-bit value, booleans as 1/0; anything else 0.
std::int64_t numberOrZero(const json& value) {
  return value.is_number() || value.is_boolean() ? WFInboxStore::int64FromJSON(value) : 0;
}

std::uint64_t idOrZero(const json& value) {
  return value.is_number() || value.is_boolean() ? WFInboxStore::notificationIdFromJSON(value) : 0;
}

// Casting a double that does not fit the target type is undefined behaviour, so the limits are
// tested first. isReturningLocalDatabaseResult uses this for its log text; the decision itself is
// taken on the double.
long saturatedLong(double value) {
  if (std::isnan(value)) return 0;
  // The comparison is >= because, with a 64-bit long, the maximum 2^63 - 1 becomes 2^63 as a
  // double, which the cast could not represent.
  if (value >= static_cast<double>(std::numeric_limits<long>::max())) {
    return std::numeric_limits<long>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<long>::min())) {
    return std::numeric_limits<long>::min();
  }
  return static_cast<long>(value);
}

void onMainQueue(std::function<void()> task) {
  wrenfeather::platform::Dispatch::mainQueue()->async(std::move(task));
}

wrenfeather::platform::ErrorPtr databaseError(const WFInboxStore::Connection& db, const char* key,
                                              long value) {
  return WFError::errorWithDomain(WFErrorDomainInbox, 0, db.errorMessage(), json{{key, value}});
}

wrenfeather::platform::ErrorPtr openError(const WFInboxStore::Connection& db) {
  const std::string message = db.errorMessage();
  WFLogMessage(WFLogLevelError, "Inbox: unable to open the local DB: " + message);
  return WFError::errorWithDomain(WFErrorDomainInbox, 0, message,
                                  json{{"sqlite3_errcode", db.openResult()}});
}

}  // namespace

// One row of the list query with its message. `sequence` orders a synchronisation's own
// insertions: 0 for rows read from the file, n for its n-th stored message.
struct WFInboxService::Row {
  std::int64_t rowId = 0;
  std::uint64_t id = 0;
  std::int64_t read = 0;
  std::int64_t end = 0;
  std::int64_t created = 0;
  std::uint64_t sequence = 0;
  // Created once per row read and then shared: successive lists made from the same rows hand out
  // the same message object.
  std::shared_ptr<WFInboxMessage> message;
};

// Rows in the list query's order (file rows), then possibly a run's own rows as stored, with how
// often each id occurs (duplicates are rare, and only they need a look-up when a list is made).
struct WFInboxService::RowSet {
  std::vector<Row> rows;
  std::unordered_map<std::uint64_t, std::uint32_t> idCounts;
  bool inListOrder = true;

  explicit RowSet(std::vector<Row> inOrder) : rows(std::move(inOrder)) {
    idCounts.reserve(rows.size());
    for (const Row& row : rows) ++idCounts[row.id];
  }

  void append(Row row) {
    ++idCounts[row.id];
    rows.push_back(std::move(row));
    inListOrder = false;
  }

  bool isDuplicated(std::uint64_t id) const {
    auto found = idCounts.find(id);
    return found != idCounts.end() && found->second > 1;
  }

  // CREATED, then NOTIF_ID (signed), both descending.
  static bool listsBefore(std::int64_t createdA, std::uint64_t idA, std::int64_t createdB,
                          std::uint64_t idB) {
    if (createdA != createdB) return createdA > createdB;
    return static_cast<std::int64_t>(idA) > static_cast<std::int64_t>(idB);
  }

  // The rows up to `sequence` in list order; rows that tie keep file rows first, then the order
  // they were stored in.
  std::vector<const Row*> ordered(std::uint64_t sequence) const {
    std::vector<const Row*> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
      if (row.sequence <= sequence) out.push_back(&row);
    }
    if (!inListOrder) {
      std::stable_sort(out.begin(), out.end(), [](const Row* a, const Row* b) {
        return listsBefore(a->created, a->id, b->created, b->id);
      });
    }
    return out;
  }

  // The listed messages: unexpired at `time`, the first row of each id in list order.
  MessageList list(const std::vector<const Row*>& inOrder, double time) const {
    MessageList out;
    out.reserve(inOrder.size());
    std::unordered_set<std::uint64_t> seen;
    for (const Row* row : inOrder) {
      if (!(time < static_cast<double>(row->end))) continue;
      if (isDuplicated(row->id) && !seen.insert(row->id).second) continue;
      out.push_back(row->message);
    }
    return out;
  }

  // The unread count of the same rows: for each id, its unexpired row that comes first in the
  // table (lowest row id) counts when unread.
  long unreadCount(const std::vector<const Row*>& rowsToCount, double time) const {
    long count = 0;
    std::unordered_map<std::uint64_t, const Row*> first;
    for (const Row* row : rowsToCount) {
      if (!(time < static_cast<double>(row->end))) continue;
      if (!isDuplicated(row->id)) {
        if (row->read == 0) ++count;
        continue;
      }
      auto [it, inserted] = first.emplace(row->id, row);
      if (!inserted && row->rowId < it->second->rowId) it->second = row;
    }
    for (const auto& entry : first) {
      if (entry.second->read == 0) ++count;
    }
    return count;
  }
};

// The run's list, shared by the deliveries waiting on the main queue: each makes its own list
// when it runs, so none holds a copy while it waits. Deliveries run in the order of their
// sequence, so each one adds its row to the list the one before it made.
struct WFInboxSharedList {
  wrenfeather::platform::Mutex mutex;
  std::unique_ptr<WFInboxService::RowSet> rows WF_GUARDED_BY(mutex);

  // Main queue only. The last list delivered is kept in reverse, so that the usual new message,
  // the newest, is added at the end.
  bool built = false;
  std::uint64_t deliveredSequence = 0;
  WFInboxService::MessageList reversed;
  long unread = 0;
  double earliestEnd = std::numeric_limits<double>::infinity();

  static void assertOnMainQueue() {
    assert(wrenfeather::platform::Dispatch::mainQueue()->isCurrent() &&
           "inbox list of the main queue touched elsewhere");
  }

  void rebuild(std::uint64_t sequence, double time) {
    assertOnMainQueue();
    wrenfeather::platform::MutexLock lock(mutex);
    const std::vector<const WFInboxService::Row*> inOrder = rows->ordered(sequence);
    WFInboxService::MessageList listed = rows->list(inOrder, time);
    reversed.assign(listed.rbegin(), listed.rend());
    unread = rows->unreadCount(inOrder, time);
    earliestEnd = std::numeric_limits<double>::infinity();
    for (const auto* row : inOrder) {
      const auto end = static_cast<double>(row->end);
      if (time < end) earliestEnd = std::min(earliestEnd, end);
    }
    built = true;
  }

  WFInboxService::MessageList list() const {
    assertOnMainQueue();
    return {reversed.rbegin(), reversed.rend()};
  }

  // The list and count as they stand once `row` (of `sequence`) is stored.
  void deliver(const WFInboxService::Row& row, std::uint64_t sequence, double time) {
    assertOnMainQueue();
    bool duplicated = false;
    {
      wrenfeather::platform::MutexLock lock(mutex);
      duplicated = rows->isDuplicated(row.id);
    }
    const bool follows = built && deliveredSequence + 1 == sequence && time < earliestEnd;
    if (!follows || duplicated) {
      rebuild(sequence, time);
    } else if (time < static_cast<double>(row.end)) {
      auto position = std::upper_bound(
          reversed.rbegin(), reversed.rend(), row,
          [](const WFInboxService::Row& added, const std::shared_ptr<WFInboxMessage>& listed) {
            return WFInboxService::RowSet::listsBefore(added.created, added.id,
                                                       static_cast<std::int64_t>(listed->created()),
                                                       listed->messageId());
          });
      reversed.insert(position.base(), row.message);
      if (row.read == 0) ++unread;
      earliestEnd = std::min(earliestEnd, static_cast<double>(row.end));
    }
    deliveredSequence = sequence;
  }
};

// One synchronisation from its answer to its end: what its reconciliation and its insertions
// share. Each run has its own, so runs that overlap (after a get-messages wait timed out) never
// decide for each other whether a list was delivered.
struct WFInboxService::SyncRun {
  std::string trackingId;
  ListCompletion completion;
  wrenfeather::platform::Group finishGroup;
  wrenfeather::platform::Group insertGroup;

  struct Answer {
    std::uint64_t requestedId = 0;
    std::optional<json> data;
    int attempts = 0;
  };

  // Work queue only.
  bool countsInserts = false;  // each handled answer leaves insertGroup
  bool anyInserted = false;
  std::vector<std::uint64_t> toFetch;
  std::size_t nextFetch = 0;
  std::size_t inFlight = 0;
  std::vector<Answer> pending;
  bool storeQueued = false;      // an insertPending task is on the queue
  bool storeTimerArmed = false;  // a delayed one is
  // The run's list, read once and then kept up to date with its own insertions; valid while
  // nothing else changed the listed columns (listGeneration).
  std::shared_ptr<WFInboxSharedList> list;
  std::uint64_t rowsGeneration = 0;
  std::uint64_t lastSequence = 0;
};

// What a reconciliation reads of the file first.
struct WFInboxService::LocalState {
  std::vector<std::uint64_t> ids;                               // in the table's order
  std::vector<std::pair<std::uint64_t, std::int64_t>> records;  // (id, read)
  std::vector<std::uint64_t> trashIds;
};

namespace {

std::vector<WFInboxService::Row> rowsWithMessages(std::vector<WFInboxStoredRow> stored,
                                                  const std::weak_ptr<WFInboxService>& service) {
  std::vector<WFInboxService::Row> rows;
  rows.reserve(stored.size());
  for (WFInboxStoredRow& s : stored) {
    WFInboxService::Row row;
    row.rowId = s.rowId;
    row.id = s.id;
    row.read = s.read;
    row.end = s.end;
    row.created = s.created;
    std::optional<json> metadata;
    if (s.metadata) metadata = wf_dictionaryWithJSON(s.metadata);
    row.message = std::make_shared<WFInboxMessage>(
        s.id, service, std::move(s.subject), wrenfeather::inboxDisplayContent(s.content),
        std::move(s.label), std::move(s.url), std::move(s.phash), s.read,
        static_cast<double>(s.created), static_cast<double>(s.end), std::move(s.cardUrl),
        std::move(s.backgroundColor), std::move(s.foregroundColor), std::move(metadata));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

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
      backgroundQueue_(wrenfeather::platform::Dispatch::makeSerialQueue(
          std::string(kQueueNamespace) + ".InboxService")),
      inboxSyncQueue_(wrenfeather::platform::Dispatch::makeSerialQueue(
          std::string(kQueueNamespace) + ".InboxServiceSync")),
      databasePath_(WFInboxDatabaseManager::databaseV2PlusPath()),
      store_(std::make_shared<WFInboxStore>(databasePath_)) {
  // The check holds the store, not the service, so it may outlive us.
  backgroundQueue_->async([store = store_] { store->checkSchema(); });
}

WFInboxService::~WFInboxService() = default;

std::optional<double> WFInboxService::lastSync() const {
  wrenfeather::platform::MutexLock lock(syncMutex_);
  return lastSync_;
}

std::optional<std::string> WFInboxService::lastSyncTrackingId() const {
  wrenfeather::platform::MutexLock lock(syncMutex_);
  return lastSyncTrackingId_;
}

std::string WFInboxService::currentTrackingId() const {
  return settings_ ? settings_->trackingId() : std::string();
}

void WFInboxService::assertOnWorkQueue() const {
  assert(backgroundQueue_->isCurrent() && "inbox state of the work queue touched elsewhere");
}

// ---- List and count ----------------------------------------------------------------------------

WFInboxService::MessageList WFInboxService::getInboxList(const std::string& trackingId) {
  assertOnWorkQueue();
  const RowSet rows(rowsWithMessages(store_->open().listRows(trackingId), weak_from_this()));
  return rows.list(rows.ordered(0), now());
}

long WFInboxService::getUnreadCount(const std::string& trackingId) {
  assertOnWorkQueue();
  // The count query yields the table's order: its position stands for the row id.
  std::vector<Row> rows;
  std::int64_t position = 0;
  for (const auto& counted : store_->open().countRows(trackingId)) {
    Row row;
    row.rowId = position++;
    row.id = counted.id;
    row.read = counted.read;
    row.end = counted.end;
    rows.push_back(std::move(row));
  }
  const RowSet counted(std::move(rows));
  return counted.unreadCount(counted.ordered(0), now());
}

// List and count come from two separate opens. They fit together because the serial work queue
// lets no other task change the table in between; expiry is the exception, being tested against
// the clock both times.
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
  const std::string trackingId = currentTrackingId();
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
            wrenfeather::platform::MutexLock lock(self->syncMutex_);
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
    wrenfeather::platform::MutexLock lock(syncMutex_);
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
    self->assertOnWorkQueue();
    const std::int64_t read = self->store_->open().readState(id, trackingId);
    if (read != 0) {
      if (events)
        events->registerEventWithType("Re-Read", "Rich " + sourcePage + " Message Re-Read");
      self->runMessageUpdatedBlockCallback(completion, nullptr, trackingId);
      return;
    }

    wrenfeather::platform::ErrorPtr error;
    {
      WFInboxStore::Connection db = self->store_->open();
      if (!db.isOpen()) {
        error = openError(db);
      } else {
        const std::optional<int> rc = db.setRead(id, trackingId, json(1));
        if (!rc) {
          error = databaseError(db, "sqlite3_errcode", db.errorCode());
        } else if (*rc == kStepDone) {
          ++self->listGeneration_;
          WFLogMessage(WFLogLevelDebug, "Inbox: updated message " + idText(id) + " in local DB");
        } else {
          error = databaseError(db, "sqlite3_step result", *rc);
          WFLogMessage(
              WFLogLevelError,
              "Inbox: encountered error when updating message " + idText(id) + " in local DB",
              json(error->description));
        }
      }
    }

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
  const std::string trackingId = currentTrackingId();
  std::shared_ptr<WFEventService> events = eventService_.lock();
  auto self = shared_from_this();
  backgroundQueue_->async([self, id, phash, trackingId, events,
                           completion = std::move(completion)] {
    self->assertOnWorkQueue();
    wrenfeather::platform::ErrorPtr error;
    {
      WFInboxStore::Connection db = self->store_->open();
      if (!db.isOpen()) {
        error = openError(db);
      } else {
        if (db.deleteMessage(id, trackingId) == kStepDone) {
          ++self->listGeneration_;
          WFLogMessage(WFLogLevelDebug, "Inbox: deleted message " + idText(id) + " from local DB");
        } else {
          WFLogMessage(WFLogLevelError,
                       "Inbox: unable to delete message " + idText(id) + " from local DB");
          error = databaseError(db, "sqlite3_errcode", db.errorCode());
        }
        if (db.addToTrash(id, trackingId) == kStepDone) {
          WFLogMessage(WFLogLevelDebug, "Inbox: message " + idText(id) + " added to trash table");
        } else {
          WFLogMessage(WFLogLevelError,
                       "Inbox: unable to add message " + idText(id) + " to trash table");
          WFLogMessage(WFLogLevelError, "sqlite3_errmsg - " + db.errorMessage());
          WFLogMessage(WFLogLevelError, "sqlite3_errcode - " + std::to_string(db.errorCode()));
        }
      }
    }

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
    // getStateHash calls back before it returns and after closing the database, so the request
    // starts from within this work-queue task.
    self->getStateHash(trackingId, [self, trackingId, completion](const std::string& stateText) {
      self->syncWithHash(wf_md5(stateText), trackingId, 0, completion);
    });
  });
}

void WFInboxService::getStateHash(const std::string& trackingId,
                                  const std::function<void(const std::string&)>& completion) {
  assertOnWorkQueue();
  json rows = json::array();
  for (const auto& [id, read] : store_->open().stateRows(trackingId)) {
    rows.push_back(json{{"id", id}, {"read", read}});
  }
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
        const json& complete = jsonMemberOrNull(*answer, "synchronisation_complete");
        const bool isComplete = (complete.is_boolean() && complete.get<bool>()) ||
                                (complete.is_number() && numberOrZero(complete) != 0);
        if (!isComplete) {
          if (syncCount < kMaxStateRequests - 1) {
            const json& next = jsonMemberOrNull(*answer, "state_hash");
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
        const json* list = jsonMember(*answer, "notification");
        completion(list ? std::optional<json>(*list) : std::nullopt);
      });
}

void WFInboxService::updateRecords(std::optional<json> list, const std::string& trackingId,
                                   ListCompletion messageListBlock,
                                   wrenfeather::platform::Group syncFinishGroup) {
  assertOnWorkQueue();
  auto run = std::make_shared<SyncRun>();
  run->trackingId = trackingId;
  run->completion = std::move(messageListBlock);
  run->finishGroup = syncFinishGroup;
  run->countsInserts = true;

  // Without a list (failed requests, or a "notification" that is not an array) the stored
  // messages are delivered once.
  if (!list || !list->is_array()) {
    runMessageListBlockCallback(trackingId, run->completion);
    run->finishGroup.leave();
    return;
  }

  const LocalState local = readLocalState(trackingId);
  // Service ids in the list's order; elements that are not objects are skipped.
  std::vector<std::uint64_t> serviceIds;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    serviceIds.push_back(idOrZero(jsonMemberOrNull(element, "id")));
  }
  resendTrashedDeletions(local, serviceIds, trackingId);
  removeUnlistedMessages(local, serviceIds, trackingId);
  mergeReadStates(local, *list, trackingId);
  fetchNewMessages(run, local, serviceIds);
}

WFInboxService::LocalState WFInboxService::readLocalState(const std::string& trackingId) {
  LocalState local;
  WFInboxStore::Connection db = store_->open();
  local.records = db.localRecords(trackingId);
  local.trashIds = db.trashIds(trackingId);
  local.ids.reserve(local.records.size());
  for (const auto& record : local.records) local.ids.push_back(record.first);
  return local;
}

void WFInboxService::resendTrashedDeletions(const LocalState& local,
                                            std::vector<std::uint64_t>& serviceIds,
                                            const std::string& trackingId) {
  // Messages deleted here that the service still lists are deleted there (again) and never
  // fetched.
  if (local.trashIds.empty()) return;
  const std::unordered_set<std::uint64_t> listed(serviceIds.begin(), serviceIds.end());
  std::unordered_set<std::uint64_t> resent;
  for (const std::uint64_t trashed : local.trashIds) {
    if (!listed.count(trashed) || !resent.insert(trashed).second) continue;
    deleteServerRecordForNotificationId(trashed, trackingId);
  }
  if (resent.empty()) return;
  serviceIds.erase(std::remove_if(serviceIds.begin(), serviceIds.end(),
                                  [&](std::uint64_t id) { return resent.count(id) != 0; }),
                   serviceIds.end());
}

void WFInboxService::removeUnlistedMessages(const LocalState& local,
                                            const std::vector<std::uint64_t>& serviceIds,
                                            const std::string& trackingId) {
  const std::unordered_set<std::uint64_t> listed(serviceIds.begin(), serviceIds.end());
  std::vector<std::uint64_t> removed;
  for (const std::uint64_t id : local.ids) {
    if (!listed.count(id)) removed.push_back(id);
  }
  if (removed.empty()) return;
  store_->open().deleteRemovedMessages(removed, trackingId);
  ++listGeneration_;
}

void WFInboxService::mergeReadStates(const LocalState& local, const json& list,
                                     const std::string& trackingId) {
  // Read states, both ways: a message read here is reported read there; one read there is
  // marked read here.
  std::unordered_multimap<std::uint64_t, std::int64_t> localReads(local.records.begin(),
                                                                  local.records.end());
  std::vector<std::pair<std::uint64_t, json>> changes;  // (id, service read)
  for (const json& element : list) {
    if (!element.is_object()) continue;
    const std::uint64_t id = idOrZero(jsonMemberOrNull(element, "id"));
    const std::int64_t serviceRead = numberOrZero(jsonMemberOrNull(element, "read"));
    auto range = localReads.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == serviceRead) continue;
      if (it->second == 1) {
        updateServerRecordForNotificationId(id, trackingId);
      } else {
        changes.emplace_back(id, json(serviceRead));
      }
    }
  }
  if (changes.empty()) return;
  store_->open().updateReadStates(changes, trackingId);
  ++listGeneration_;
}

void WFInboxService::fetchNewMessages(const std::shared_ptr<SyncRun>& run, const LocalState& local,
                                      const std::vector<std::uint64_t>& serviceIds) {
  // The service's ids that are not stored here, in the service's order. They are fetched a few
  // at a time; answers are stored as they reach the work queue, those that wait there together
  // in one transaction.
  const std::unordered_set<std::uint64_t> localSet(local.ids.begin(), local.ids.end());
  for (const std::uint64_t id : serviceIds) {
    if (localSet.count(id)) continue;
    run->toFetch.push_back(id);
    run->insertGroup.enter();
  }
  startFetches(run);
  auto self = shared_from_this();
  run->insertGroup.notify(backgroundQueue_, [self, run] { self->finishReconciliation(run); });
}

void WFInboxService::startFetches(const std::shared_ptr<SyncRun>& run) {
  assertOnWorkQueue();
  auto self = shared_from_this();
  while (run->inFlight < kMessageFetchWindow && run->nextFetch < run->toFetch.size()) {
    const std::uint64_t id = run->toFetch[run->nextFetch++];
    ++run->inFlight;
    requestMessageDataForNotification(id, run->trackingId,
                                      [self, run, id](std::optional<json> data) {
                                        --run->inFlight;
                                        run->pending.push_back({id, std::move(data), 0});
                                        self->startFetches(run);
                                        self->scheduleStore(run);
                                      });
  }
  if (run->nextFetch == run->toFetch.size() && run->inFlight == 0) {
    // Every id has its answer: the ids are no longer needed.
    std::vector<std::uint64_t>().swap(run->toFetch);
    run->nextFetch = 0;
  }
}

void WFInboxService::scheduleStore(const std::shared_ptr<SyncRun>& run) {
  assertOnWorkQueue();
  if (run->pending.empty()) return;
  auto self = shared_from_this();
  const bool lastAnswer = run->nextFetch == run->toFetch.size() && run->inFlight == 0;
  if (lastAnswer || run->pending.size() >= kStoreBatchSize) {
    // Answers already waiting behind this task join the batch before it is stored.
    if (run->storeQueued) return;
    run->storeQueued = true;
    backgroundQueue_->async([self, run] { self->insertPending(run); });
    return;
  }
  // A slow service: store what has arrived after a short while rather than wait for a batch.
  if (run->storeTimerArmed) return;
  run->storeTimerArmed = true;
  // Weak: a timer still waiting must not keep the service (and so its queue) alive.
  backgroundQueue_->asyncAfter(kStoreDelaySeconds, [weak = weak_from_this(), run] {
    run->storeTimerArmed = false;
    if (auto service = weak.lock()) service->insertPending(run);
  });
}

void WFInboxService::finishReconciliation(const std::shared_ptr<SyncRun>& run) {
  assertOnWorkQueue();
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
  assertOnWorkQueue();
  auto run = std::make_shared<SyncRun>();
  run->trackingId = trackingId;
  run->completion = std::move(messageListBlock);
  run->pending.push_back({notificationId, std::move(data), 0});
  insertPending(run);
}

void WFInboxService::insertPending(const std::shared_ptr<SyncRun>& run) {
  assertOnWorkQueue();
  run->storeQueued = false;
  std::vector<SyncRun::Answer> batch;
  batch.swap(run->pending);
  if (batch.empty()) return;
  std::size_t handled = 0;  // answers of this batch that will not be tried again

  std::vector<SyncRun::Answer*> answers;
  std::vector<const json*> data;
  for (auto& item : batch) {
    if (!item.data || !item.data->is_object()) {
      WFLogMessage(WFLogLevelWarn,
                   "Inbox: no data returned for message " + idText(item.requestedId));
      ++handled;
      continue;
    }
    const json& id = jsonMemberOrNull(*item.data, "id");
    if (!id.is_number() && !id.is_boolean()) {
      // Stored, it would carry an id the service never gave it (0).
      WFLogMessage(WFLogLevelWarn, "Inbox: message " + idText(item.requestedId) +
                                       " has no numeric id in its answer; not stored");
      ++handled;
      continue;
    }
    answers.push_back(&item);
    data.push_back(&*item.data);
  }

  std::vector<std::int64_t> storedRowIds;
  if (!answers.empty()) {
    WFInboxStore::Connection db = store_->open();
    if (db.isOpen()) {
      const WFInboxStore::BatchResult result = db.insertMessages(data, run->trackingId);
      if (result.committed) {
        handled += answers.size();
        for (const auto& insertion : result.insertions) {
          if (insertion.stored) storedRowIds.push_back(insertion.rowId);
        }
      } else if (!result.busy) {
        // A full disk, an I/O error: already reported; the next synchronisation fetches these
        // messages again, as they are not stored.
        handled += answers.size();
      } else {
        // Another connection held the file past the busy time-out: keep what was fetched for
        // another attempt rather than losing it.
        for (SyncRun::Answer* answer : answers) {
          if (++answer->attempts >= kMaxStoreAttempts) {
            WFLogMessage(WFLogLevelError, "Inbox: message " + idText(answer->requestedId) +
                                              " could not be stored; the next synchronisation "
                                              "fetches it again");
            ++handled;
            continue;
          }
          run->pending.push_back(std::move(*answer));
        }
        if (!run->pending.empty() && !run->storeQueued) {
          run->storeQueued = true;
          auto self = shared_from_this();
          backgroundQueue_->async([self, run] { self->insertPending(run); });
        }
      }
    } else {
      handled += answers.size();
    }
  }

  if (!storedRowIds.empty()) {
    ++listGeneration_;
    run->anyInserted = true;
    if (run->completion) deliverStoredRows(run, storedRowIds);
  }
  if (run->countsInserts) {
    for (std::size_t i = 0; i < handled; ++i) run->insertGroup.leave();
  }
}

void WFInboxService::deliverStoredRows(const std::shared_ptr<SyncRun>& run,
                                       const std::vector<std::int64_t>& storedRowIds) {
  assertOnWorkQueue();
  WFInboxStore::Connection db = store_->open();
  std::unordered_map<std::int64_t, std::uint64_t> sequenceOfRow;
  for (const std::int64_t rowId : storedRowIds) sequenceOfRow[rowId] = ++run->lastSequence;

  // Each delivery carries its own row; the list itself is made when the delivery runs.
  std::vector<Row> delivered;
  // listGeneration_ was bumped once for this batch: the run's list is current when it was
  // current before.
  if (!run->list || run->rowsGeneration + 1 != listGeneration_) {
    // Read the list afresh (it holds this batch already); deliveries still waiting keep the
    // list they were made for.
    std::vector<Row> rows = rowsWithMessages(db.listRows(run->trackingId), weak_from_this());
    for (Row& row : rows) {
      auto found = sequenceOfRow.find(row.rowId);
      row.sequence = found == sequenceOfRow.end() ? 0 : found->second;
      if (row.sequence > 0) delivered.push_back(row);
    }
    auto list = std::make_shared<WFInboxSharedList>();
    {
      // Nobody else has the list yet; the lock costs nothing and keeps the rule plain.
      wrenfeather::platform::MutexLock lock(list->mutex);
      list->rows = std::make_unique<RowSet>(std::move(rows));
    }
    run->list = std::move(list);
  } else {
    // Read first: the file is not read under the lock the main queue waits on.
    std::vector<Row> added;
    for (const std::int64_t rowId : storedRowIds) {
      for (Row& row : rowsWithMessages(db.listRow(rowId), weak_from_this())) {
        row.sequence = sequenceOfRow[rowId];
        delivered.push_back(row);
        added.push_back(std::move(row));
      }
    }
    wrenfeather::platform::MutexLock lock(run->list->mutex);
    for (Row& row : added) run->list->rows->append(std::move(row));
  }
  run->rowsGeneration = listGeneration_;

  std::sort(delivered.begin(), delivered.end(),
            [](const Row& a, const Row& b) { return a.sequence < b.sequence; });
  for (Row& row : delivered) {
    onMainQueue([completion = run->completion, list = run->list, row = std::move(row)] {
      list->deliver(row, row.sequence, now());
      completion(list->list(), list->unread);
    });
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
    if (auto bytes = self->store_->open().loadImage(notificationId, trackingId)) {
      image = wrenfeather::platform::Image::imageWithData(*bytes);
    }
    if (completion) onMainQueue([completion, image] { completion(image); });
  });
}

void WFInboxService::saveImage(wrenfeather::platform::ImagePtr image, std::uint64_t notificationId,
                               const std::string& trackingId, std::function<void()> completion) {
  auto self = shared_from_this();
  backgroundQueue_->async([self, image = std::move(image), notificationId, trackingId,
                           completion = std::move(completion)] {
    WFInboxStore::Connection db = self->store_->open();
    if (db.isOpen()) {
      std::optional<std::vector<std::uint8_t>> png;
      if (image) png = image->pngData();
      db.saveImage(png, notificationId, trackingId);
    }
    if (completion) onMainQueue(completion);
  });
}
