// What the service sends the inbox: state answers (each state request and its examination) and
// message answers (each fetched message and its storing in the SQLite store). Every request
// completes exactly once, and nothing the answers hold makes the store fail.
//
// Input: byte 0 picks the answer kind (even: state, odd: message); the rest is the answer body.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Tracking/WFEventService.h"

using nlohmann::json;

namespace {

constexpr const char* kTrackingId = "fuzz-tracking-id";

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
  if (data[0] % 2 == 0) {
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
