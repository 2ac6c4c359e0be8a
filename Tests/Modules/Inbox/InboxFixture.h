#pragma once

#include <sqlite3.h>

// Rows are written with designated initialisers naming only what a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../Tracking/TrackingFixture.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Tracking/WFEventService.h"

// One row of RICH_INBOX as a test stores it straight into the file.
struct StoredRow {
  std::uint64_t id = 1;
  std::optional<std::string> trackingId;  // the fixture's tracking id when unset
  std::optional<std::string> subject = "Subject";
  std::optional<std::string> content = "Hello";
  std::optional<std::string> phash = "ph";
  std::int64_t read = 0;
  std::int64_t created = 1'600'000'000;
  std::int64_t end = 2'000'000'000;  // after the fixture clock's start
  std::optional<std::string> cardUrl;
  std::optional<std::string> metadata;
};

// The inbox service over real collaborators: the tracking fixture's settings, URL builder and
// HTTP client against the stand-in, a real event and configuration service, and the SQLite file
// in the temporary documents folder, which tests may also open directly.
class InboxFixture : public TrackingFixture {
 protected:
  struct Delivery {
    WFInboxService::MessageList messages;
    long unread = 0;
  };

  void SetUp() override;
  void TearDown() override;

  // Makes the service and waits for its schema check.
  void makeService();
  // Runs `task` on the service's work queue and waits for it.
  void onWorkQueue(const std::function<void()>& task);
  // Waits until the service's queues are idle and every request has been answered, then pumps.
  void waitIdle();

  // A get-messages request, waited for: every call of its completion, in order.
  std::vector<Delivery> getMessages();
  // Open or delete, waited for: (error, unread count) of the completion.
  std::pair<wrenfeather::platform::ErrorPtr, long> open(
      const std::shared_ptr<WFInboxMessage>& message, const std::string& sourcePage = "");
  std::pair<wrenfeather::platform::ErrorPtr, long> remove(
      const std::shared_ptr<WFInboxMessage>& message);

  // Direct access to the file.
  std::string databaseFile() const { return documentsFile("AppInboxV2Plus.db"); }
  void exec(const std::string& sql);
  // Creates both tables and sets the version to 2.
  void createSchema();
  void store(const StoredRow& row);
  // Single-column values of a query, as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& sql);
  std::int64_t scalar(const std::string& sql);

  // Scripts the state answer and one message answer per id.
  void scriptState(const nlohmann::json& answer, int status = 200);
  void scriptMessage(std::uint64_t id, const nlohmann::json& answer, int status = 200);
  static nlohmann::json messageAnswer(std::uint64_t id, std::int64_t created = 1'650'000'000);
  // Requests of the inbox received since the last call, "METHOD path".
  std::vector<std::string> inboxRequests();
  std::vector<RecordedRequest> eventRequests() const;

  std::string trackingId() { return settings_->trackingId(); }
  std::shared_ptr<WFInboxMessage> message(std::uint64_t id,
                                          std::optional<std::string> phash = "ph") const;

  std::shared_ptr<WFEventService> events_;
  std::shared_ptr<WFConfigService> config_;
  std::shared_ptr<WFInboxService> service_;

 private:
  std::size_t inboxSeen_ = 0;
};
