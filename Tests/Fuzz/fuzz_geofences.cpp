// Geofence answers: the request for the regions around a location, its answer and what the
// geofence service does with it (file, monitoring). The request completes exactly once.
//
// Input: the answer body.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "Modules/Location/Geo/WFGeoService.h"
#include "Platform/LocationManager.h"
#include "Platform/Simulated/SimLocationManager.h"

using nlohmann::json;

namespace {

struct World {
  fuzz::Backend backend;
  std::shared_ptr<wrenfeather::platform::SimLocationManager> locations =
      std::make_shared<wrenfeather::platform::SimLocationManager>();
  std::shared_ptr<WFGeoService> geo = std::make_shared<WFGeoService>(
      locations, backend.settings, nullptr, backend.urlBuilder, backend.urlSession);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  fuzz::CannedAnswer answer;
  answer.body.assign(data, data + size);
  world->backend.http->setAnswer(std::move(answer));

  wrenfeather::platform::Location here;
  here.coordinate = {51.5, -0.12};
  here.horizontalAccuracy = 10;
  here.timestamp = 1.8e9;
  int calls = 0;
  world->geo->geoRegionsForCurrentLocation(
      here, [&calls, here](std::optional<json> response, wrenfeather::platform::ErrorPtr) {
        ++calls;
        world->geo->handleGeoRegionsFetch(here, response, false);
      });
  world->backend.http->drain();
  world->backend.http->drain();
  if (calls != 1) std::abort();
  return 0;
}
