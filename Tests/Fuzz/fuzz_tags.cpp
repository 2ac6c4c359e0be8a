// Handling a tag answer: reading a tag whose answer is arbitrary bytes with any status, and
// setting that answer's JSON value as a tag and as a batch. Every callback is called exactly
// once, on the main queue, never with both a value and an error; a text value comes back
// unchanged; an invalid type raises before anything is sent; every background task is ended.
//
// Input: byte 0 picks the answer (2xx, any status, transport error, 204), byte 1 the status,
// byte 2 the tag type (0-3; 3 is invalid); the rest, split at the first NUL: tag name, body.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFError.h"
#include "Core/WFException.h"
#include "FuzzSupport.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/SimApplication.h"

using nlohmann::json;

namespace {

struct World {
  fuzz::Backend backend;
  std::shared_ptr<WFTagsService> tags;

  World() {
    wrenfeather::platform::Dispatch::setMainThread();
    backend.settings->setAppKey(std::string("fuzzkey"));
    tags = std::make_shared<WFTagsService>(
        backend.settings, backend.urlBuilder,
        std::make_shared<WFPayloadBuilder>(wrenfeather::platform::Device::current(),
                                           backend.settings),
        backend.urlSession);
  }

  // Runs the answers, then the main-queue callbacks they hand on.
  void settle() {
    backend.http->drain();
    wrenfeather::platform::Dispatch::runUntilIdle();
  }
};

// The answer body as the library accepts it from the service: nesting within its limit, else
// discarded (the plain parser with a depth callback would rescan each array as its objects
// close, which makes a long answer quadratic).
json parseWithinLimit(const std::string& body) {
  wrenfeather::platform::ErrorPtr error;
  std::optional<json> value = wf_dictionaryWithJSON(body, &error);
  if (value) return std::move(*value);
  // Refused: a top level that is no container is what the plain parse makes of it; a container
  // was refused for its depth.
  json plain = json::parse(body, nullptr, false);
  return plain.is_structured() ? json(json::value_t::discarded) : plain;
}

bool isBlankNameError(const wrenfeather::platform::ErrorPtr& error) {
  return error && error->domain == WFErrorDomainTag && error->code == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 3) return 0;
  const int mode = data[0] % 4;
  const long status = mode == 0 ? 200 + data[1] % 100 : mode == 3 ? 204 : 100 + data[1] * 2;
  const auto type = static_cast<WFTagType>(data[2] % 4);
  const auto parts = fuzz::splitInput(data + 3, size - 3, 2);
  const std::string& name = parts[0];
  const std::string& body = parts[1];

  fuzz::CannedAnswer answer;
  answer.status = status;
  answer.body.assign(body.begin(), body.end());
  answer.transportError = mode == 2;
  world.backend.http->setAnswer(answer);
  const bool answered = mode != 2 && status >= 200 && status <= 299;
  const json parsed = parseWithinLimit(body);

  int reads = 0;
  std::optional<std::string> value;
  wrenfeather::platform::ErrorPtr readError;
  world.tags->getTag(name, [&](std::optional<std::string> v, wrenfeather::platform::ErrorPtr e) {
    if (!wrenfeather::platform::Dispatch::isMainThread()) std::abort();
    ++reads;
    value = std::move(v);
    readError = std::move(e);
  });
  if (reads != 0) std::abort();  // never from within the call
  world.settle();
  if (reads != 1 || (value && readError)) std::abort();
  if (name.empty() && !isBlankNameError(readError)) std::abort();
  if (!name.empty() && answered && parsed.is_object() && !parsed.contains("error")) {
    auto found = parsed.find("value");
    if (found != parsed.end() && found->is_string() && value != found->get<std::string>()) {
      std::abort();
    }
  }

  // The answer's value, when it is JSON, goes back out as a tag and as a batch.
  if (!parsed.is_discarded()) {
    int writes = 0;
    auto counted = [&](wrenfeather::platform::ErrorPtr) {
      if (!wrenfeather::platform::Dispatch::isMainThread()) std::abort();
      ++writes;
    };
    int expected = 1;
    try {
      world.tags->setTag(name, parsed, type, counted);
      if (!name.empty() && type > WFTagTypeTimestamp) std::abort();
      ++expected;
    } catch (const WFException& e) {
      if (name.empty() || type <= WFTagTypeTimestamp) std::abort();
      if (e.name() != "Invalid Tag Type Exception") std::abort();
    }
    world.tags->batchSetTags(parsed, counted);
    if (writes != 0) std::abort();
    world.settle();
    if (writes != expected) std::abort();
  }

  if (world.backend.app->outstandingBackgroundTasks() != 0 || world.backend.app->misuseCount() != 0)
    std::abort();
  return 0;
}
