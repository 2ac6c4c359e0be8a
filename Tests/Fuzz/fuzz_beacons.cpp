// Beacon sections of the configuration and beacon content answers: the rules and regions made
// from a section, and the message decision on an answer. The content request completes once.
//
// Input: byte 0 picks the kind (even: a configuration answer whose "configs"."beacons" section
// is stored, odd: a content answer); the rest is the answer body.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Categories/NSDictionary+WFJSON.h"
#include "FuzzSupport.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconMessage.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Platform/LocationManager.h"

using nlohmann::json;

namespace {

struct World {
  fuzz::Backend backend;
  std::shared_ptr<WFBeaconsConfig> config = std::make_shared<WFBeaconsConfig>(backend.settings);
  std::shared_ptr<WFBeaconMessage> message = std::make_shared<WFBeaconMessage>(
      config, backend.settings,
      wrenfeather::platform::BeaconRegion::make("B9407F30-F5F8-466E-AFF9-25556B57FE6D", 1, 2,
                                                "fuzz-region"),
      nullptr, backend.urlBuilder, backend.urlSession, nullptr);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    wrenfeather::platform::ErrorPtr error;
    const std::optional<json> answer = wf_dictionaryWithJSON(body, &error);
    std::optional<json> section;
    if (answer && answer->is_object()) {
      const auto configs = answer->find("configs");
      if (configs != answer->end() && configs->is_object()) {
        const auto beacons = configs->find("beacons");
        if (beacons != configs->end()) section = *beacons;
      }
    }
    (void)world->config->isBeaconsFound(std::move(section));
    (void)world->config->isNotify();
    (void)world->config->beaconMessageRules();
    (void)world->config->beaconDataRules();
    (void)world->config->messageBeaconRegions();
    (void)world->config->dataBeaconRegions();
    return 0;
  }

  fuzz::CannedAnswer answer;
  answer.body.assign(body.begin(), body.end());
  world->backend.http->setAnswer(std::move(answer));
  const auto content =
      WFBeaconContentData::beaconDataWithSettings(world->config->beaconsSettings());
  int calls = 0;
  world->backend.urlSession->POSTWithJSONResponse(
      world->backend.urlBuilder->beaconContentURL(), json{{"getContent", true}}, false,
      [&calls, content](std::optional<json> parsed, long, wrenfeather::platform::ErrorPtr) {
        ++calls;
        world->message->parseContentResponse(parsed, content);
      });
  world->backend.http->drain();
  if (calls != 1) std::abort();
  return 0;
}
