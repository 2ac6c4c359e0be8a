#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/Image.h"
#include "Platform/Mutex.h"

class WFConfigService;
class WFEventService;
class WFInboxMessage;
class WFInboxStore;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// The rich inbox: lists the stored messages of the current tracking id with their unread count,
// synchronises them with the service by state hash, opens and deletes messages (reporting each
// as an event and to the service), and caches card images, all over one SQLite file.
//
// Queues: `inboxSyncQueue` runs get-messages requests one at a time, each waiting up to 300
// seconds (process clock) for its synchronisation; `backgroundQueue` runs every database step
// (through WFInboxStore, one connection scope per task), one task at a time.
// Public operations may be called from any thread (normally the main one) and return at once;
// completions run on the main queue. The operations documented "work queue" must run on
// `backgroundQueue`. HTTP answers arrive on the HTTP client's callback queue.
// Locks: the time and tracking id of the last synchronisation, under one mutex; the rows a
// synchronisation has stored, shared by the work queue (which adds them) and the main queue
// (which makes each list delivery from them), under a mutex of that synchronisation. Neither
// lock is held while the other is taken, nor across file I/O.
// Ownership: owns its collaborators except the event service (non-owning). Make it with
// std::make_shared: queued work and HTTP answers keep the service alive until they have run.
class WFInboxService : public std::enable_shared_from_this<WFInboxService> {
 public:
  using MessageList = std::vector<std::shared_ptr<WFInboxMessage>>;
  // (messages, unread count); may be called several times for one request.
  using ListCompletion = std::function<void(MessageList messages, long unreadCount)>;
  // (error or null, unread count).
  using UpdateCompletion =
      std::function<void(wrenfeather::platform::ErrorPtr error, long unreadCount)>;
  using ImageCompletion = std::function<void(wrenfeather::platform::ImagePtr image)>;
  // The service's list of {"id", "read"} objects, or nothing.
  using SyncCompletion = std::function<void(std::optional<nlohmann::json> list)>;
  using MessageDataCompletion = std::function<void(std::optional<nlohmann::json> data)>;

  // Seconds a get-messages request waits for its synchronisation.
  static constexpr double kSyncWaitSeconds = 300.0;
  // State requests of one synchronisation, at most.
  static constexpr int kMaxStateRequests = 22;
  // Message requests of one synchronisation in flight at once: other requests to the service
  // wait behind at most these few.
  static constexpr std::size_t kMessageFetchWindow = 4;
  // Fetched messages are stored together, in one transaction: a batch is stored once this many
  // answers wait, once the last answer is in, or this many seconds after its first answer.
  static constexpr std::size_t kStoreBatchSize = 64;
  static constexpr double kStoreDelaySeconds = 0.1;
  // Attempts to store one batch of fetched messages before they are left to the next
  // synchronisation (each attempt waits out the busy time-out of a locked file).
  static constexpr int kMaxStoreAttempts = 3;

  // Makes the queues, computes the database path on the calling thread and queues the schema
  // check as the work queue's first task.
  WFInboxService(std::shared_ptr<WFSettings> settings, std::weak_ptr<WFEventService> eventService,
                 std::shared_ptr<WFConfigService> configService,
                 std::shared_ptr<WFURLBuilder> urlBuilder,
                 std::shared_ptr<WFURLSession> urlSession);
  ~WFInboxService();
  WFInboxService(const WFInboxService&) = delete;
  WFInboxService& operator=(const WFInboxService&) = delete;

  // Answers from the store when the last synchronisation of this tracking id is recent enough,
  // otherwise synchronises; see the completion contract of updateRecords.
  void getInboxMessagesWithCompletionHandler(ListCompletion completion);
  // Marks the message read (locally and on the service) and registers "Read", or only
  // registers "Re-Read" when it was read already. The message's phash becomes the current one.
  void openInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                        UpdateCompletion completion);
  void openInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                        const std::string& sourcePage, UpdateCompletion completion);
  // Deletes the message's rows, remembers its id in the trash, tells the service and registers
  // "Delete".
  void deleteInboxMessage(const std::shared_ptr<WFInboxMessage>& message,
                          UpdateCompletion completion);

  // Sync queue: true when the stored list is answered without synchronising.
  bool isReturningLocalDatabaseResult(const std::string& trackingId);
  // Work queue: the listed messages (unexpired, one per id) and their unread count.
  MessageList getInboxList(const std::string& trackingId);
  long getUnreadCount(const std::string& trackingId);
  // Work queue: computes list and count and hands them to `completion` on the main queue
  // (nothing at all without a completion).
  void runMessageListBlockCallback(const std::string& trackingId, const ListCompletion& completion);
  // Work queue: computes the count and hands it with `error` to `completion` on the main queue.
  void runMessageUpdatedBlockCallback(const UpdateCompletion& completion,
                                      wrenfeather::platform::ErrorPtr error,
                                      const std::string& trackingId);

  // Synchronisation. syncMessages queues the state hash on the work queue and then runs the
  // state requests; `completion` gets the final answer's list, or nothing.
  void syncMessages(const std::string& trackingId, SyncCompletion completion);
  // Work queue: the state text {"notification":[{"id","read"},...]} of the tracking id.
  void getStateHash(const std::string& trackingId,
                    const std::function<void(const std::string& stateText)>& completion);
  // One state request and what follows its answer (HTTP callback queue).
  void syncWithHash(std::optional<std::string> hash, const std::string& trackingId, int syncCount,
                    SyncCompletion completion);
  // Work queue: the reconciliation of one synchronisation; leaves `syncFinishGroup` once, when
  // it is over. Completion contract: no list, one call; messages stored, one call after each
  // (each list made when its call runs); none stored, one call at the end.
  void updateRecords(std::optional<nlohmann::json> list, const std::string& trackingId,
                     ListCompletion messageListBlock, wrenfeather::platform::Group syncFinishGroup);
  // One message request; `completion` receives the answer object (or nothing) on the work queue.
  void requestMessageDataForNotification(std::uint64_t notificationId,
                                         const std::string& trackingId,
                                         MessageDataCompletion completion);
  // Work queue: stores one fetched message and, when stored, runs the list callback. Kept as the
  // synchronisation's named operation for one answer; a synchronisation itself stores its
  // answers in batches through the same steps.
  void insertNotification(std::uint64_t notificationId, const std::string& trackingId,
                          std::optional<nlohmann::json> data, ListCompletion messageListBlock);
  // The remote read and deleted updates: PUT, answer only logged.
  void updateServerRecordForNotificationId(std::uint64_t notificationId,
                                           const std::string& trackingId);
  void deleteServerRecordForNotificationId(std::uint64_t notificationId,
                                           const std::string& trackingId);

  // Card image cache. Completions (may be empty) on the main queue.
  void loadImageForNotificationId(std::uint64_t notificationId, const std::string& trackingId,
                                  ImageCompletion completion);
  void saveImage(wrenfeather::platform::ImagePtr image, std::uint64_t notificationId,
                 const std::string& trackingId, std::function<void()> completion);

  // The tracking id the inbox works under now, from the settings store ("" without one).
  std::string currentTrackingId() const;

  std::shared_ptr<WFSettings> settings() const { return settings_; }
  std::weak_ptr<WFEventService> eventService() const { return eventService_; }
  std::shared_ptr<WFConfigService> configService() const { return configService_; }
  std::shared_ptr<WFURLBuilder> urlBuilder() const { return urlBuilder_; }
  std::shared_ptr<WFURLSession> urlSession() const { return urlSession_; }
  const std::string& databasePath() const { return databasePath_; }
  const std::shared_ptr<wrenfeather::platform::Queue>& backgroundQueue() const {
    return backgroundQueue_;
  }
  const std::shared_ptr<wrenfeather::platform::Queue>& inboxSyncQueue() const {
    return inboxSyncQueue_;
  }
  std::optional<double> lastSync() const;
  std::optional<std::string> lastSyncTrackingId() const;

  // Internals of the implementation file.
  struct SyncRun;
  struct Row;
  struct RowSet;

 private:
  // Work queue only: asserts that the caller runs there.
  void assertOnWorkQueue() const;

  // The steps of a reconciliation.
  struct LocalState;
  LocalState readLocalState(const std::string& trackingId);
  void resendTrashedDeletions(const LocalState& local, std::vector<std::uint64_t>& serviceIds,
                              const std::string& trackingId);
  void removeUnlistedMessages(const LocalState& local, const std::vector<std::uint64_t>& serviceIds,
                              const std::string& trackingId);
  void mergeReadStates(const LocalState& local, const nlohmann::json& list,
                       const std::string& trackingId);
  void fetchNewMessages(const std::shared_ptr<SyncRun>& run, const LocalState& local,
                        const std::vector<std::uint64_t>& serviceIds);
  // Keeps up to kMessageFetchWindow message requests of the run in flight.
  void startFetches(const std::shared_ptr<SyncRun>& run);
  // Queues the storing of the answers that wait, now or after kStoreDelaySeconds.
  void scheduleStore(const std::shared_ptr<SyncRun>& run);
  // Work queue: stores the answers that have reached the run, in one transaction.
  void insertPending(const std::shared_ptr<SyncRun>& run);
  // Adds the rows just stored to the run's list and queues one delivery for each.
  void deliverStoredRows(const std::shared_ptr<SyncRun>& run,
                         const std::vector<std::int64_t>& storedRowIds);
  void finishReconciliation(const std::shared_ptr<SyncRun>& run);

  const std::shared_ptr<WFSettings> settings_;
  const std::weak_ptr<WFEventService> eventService_;
  const std::shared_ptr<WFConfigService> configService_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFURLSession> urlSession_;
  const std::shared_ptr<wrenfeather::platform::Queue> backgroundQueue_;
  const std::shared_ptr<wrenfeather::platform::Queue> inboxSyncQueue_;
  const std::string databasePath_;
  const std::shared_ptr<WFInboxStore> store_;

  mutable wrenfeather::platform::Mutex syncMutex_;
  std::optional<double> lastSync_ WF_GUARDED_BY(syncMutex_);
  std::optional<std::string> lastSyncTrackingId_ WF_GUARDED_BY(syncMutex_);

  // Work queue only.
  // Bumped by every change of listed columns, so a synchronisation's list kept in memory knows
  // when it must be read again.
  std::uint64_t listGeneration_ = 0;
};
