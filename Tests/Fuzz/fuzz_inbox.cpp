// What the service sends the inbox: state answers (each state request and its examination),
// message answers (each fetched message and its storing in the SQLite store) and the final list
// of a synchronisation reconciled with the store (removals, read states, one fetch per new id).
// Every request and every reconciliation completes exactly once, and nothing the answers hold
// makes the store fail.
//
// Input: byte 0 picks the answer kind (modulo 3: 0 state, 1 message, 2 reconciliation); the rest
// is the answer body (for a reconciliation, a final state answer whose list is reconciled).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSDictionary+WFValues.h"
#include "FuzzSupport.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Tracking/WFEventService.h"

using nlohmann::json;

namespace {

constexpr const char* kTrackingId = "fuzz-tracking-id";

// What every message request of a reconciliation is answered with, after its id.
constexpr const char* kMessageFields =
    R"(, "read": 0, "title": "Hello", "subtitle": "There", "phash": "ph",)"
    R"( "messagecontent": "%3Chtml%3E%26amp%3B%3C%2Fhtml%3E", "sent": 1800000000, "end": 4000000000})";
constexpr std::size_t kReconciledLimit = 1000;

struct World {
  fuzz::Backend backend;
  std::shared_ptr<WFInboxService> inbox =
      std::make_shared<WFInboxService>(backend.settings, std::weak_ptr<WFEventService>(), nullptr,
                                       backend.urlBuilder, backend.urlSession);

  World() { inbox->backgroundQueue()->barrier(); }

  // Every queue the answer's work may hop across, until nothing is left.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      backend.http->drain();
      inbox->backgroundQueue()->barrier();
      inbox->inboxSyncQueue()->barrier();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();  // one store for the whole run, as one application has
  if (size == 0) return 0;
  fuzz::CannedAnswer answer;
  answer.body.assign(data + 1, data + size);
  world->backend.http->setAnswer(std::move(answer));

  int calls = 0;
  if (data[0] % 3 == 2) {
    // The list a final state answer carries, reconciled with what the store holds.
    std::optional<json> list;
    if (auto parsed = wf_dictionaryWithJSON(std::string(data + 1, data + size), nullptr)) {
      if (const json* member = wrenfeather::jsonMember(*parsed, "notification")) list = *member;
    }
    // Each new message is answered under the id it was asked for, so the store fills with the
    // list and the next reconciliation removes and merges against it. A list is cut to its first
    // kReconciledLimit entries: each new id costs one request, and the fuzzer's time is better
    // spent on the shapes of the list than on thousands of requests.
    if (list && list->is_array() && list->size() > kReconciledLimit) {
      list->erase(list->begin() + kReconciledLimit, list->end());
    }
    world->backend.http->setResponder([](const wrenfeather::platform::HTTPRequest& request) {
      fuzz::CannedAnswer message;
      const std::string marker = "/rich/mailbox/messages/";
      const std::size_t at = request.url.rfind(marker);
      if (at == std::string::npos) {
        message.status = 404;
        return message;
      }
      const std::string id = request.url.substr(at + marker.size());
      const std::string body = "{\"id\": " + id + kMessageFields;
      message.body.assign(body.begin(), body.end());
      return message;
    });
    wrenfeather::platform::Group finished;
    finished.enter();
    world->inbox->backgroundQueue()->async([&calls, &list, finished] {
      world->inbox->updateRecords(
          std::move(list), kTrackingId,
          [&calls](std::vector<std::shared_ptr<WFInboxMessage>> messages, long) {
            ++calls;
            for (const auto& message : messages) {
              if (!message) std::abort();
            }
          },
          finished);
    });
    // The fetches run a few at a time and their answers are stored in batches: wait for the
    // reconciliation to end rather than for a number of queue rounds.
    if (!finished.wait(60)) std::abort();
    world->settle();
    // Lists are handed over on the main queue.
    wrenfeather::platform::Dispatch::runUntilIdle();
    if (calls == 0) std::abort();
    return 0;
  } else if (data[0] % 3 == 0) {
    // The last state request of a synchronisation: its answer ends it either way.
    world->inbox->syncWithHash("fuzz-hash", kTrackingId, WFInboxService::kMaxStateRequests - 1,
                               [&calls](std::optional<json> list) {
                                 ++calls;
                                 if (list && list->is_discarded()) std::abort();
                               });
    world->settle();
  } else {
    const std::uint64_t id = 1 + size % 7;
    world->inbox->requestMessageDataForNotification(
        id, kTrackingId, [&calls, id](std::optional<json> message) {
          ++calls;
          world->inbox->insertNotification(id, kTrackingId, std::move(message), nullptr);
        });
    world->settle();
    (void)world->inbox->getInboxList(kTrackingId);
  }
  if (calls != 1) std::abort();
  return 0;
}
