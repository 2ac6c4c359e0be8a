// Applying a configuration answer (or, when the fetch fails, the cache file) and every lookup on
// the result: the load reports exactly once, its result matches what was applied, a fetched
// configuration is cached faithfully, lookups never fail and answer from the configuration in
// use, and every request's background task is ended.
//
// Input: byte 0 picks the answer (2xx, any status, transport error, 204), byte 1 the status;
// the rest, split at NUL bytes: cache file bytes, a section name, a key, the answer body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "FuzzSupport.h"
#include "Modules/Config/WFConfigService.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulated/SimApplication.h"

using nlohmann::json;

namespace {

struct World {
  fuzz::Backend backend;
  std::shared_ptr<WFConfigService> config;
  std::string cachePath;

  World()
      : config(std::make_shared<WFConfigService>(backend.settings, backend.urlBuilder,
                                                 backend.urlSession)),
        cachePath(config->getFilePath()) {
    if (cachePath.empty()) std::abort();
  }
};

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<json> objectIn(const std::optional<json>& value) {
  return value && value->is_object() ? value : std::nullopt;
}

// Every lookup for one section name and key, checked against the configuration in use.
void lookUp(const WFConfigService& config, const std::shared_ptr<const json>& inUse,
            const std::string& name, const std::string& key) {
  (void)config.serviceEnabled(name);

  std::optional<json> expectedSection;
  if (inUse && inUse->is_object()) {
    auto configs = inUse->find("configs");
    if (configs != inUse->end() && configs->is_object()) {
      auto section = configs->find(name);
      if (section != configs->end() && section->is_object()) expectedSection = *section;
    }
  }
  if (config.serviceConfig(name) != expectedSection) std::abort();

  const json marker = "fuzz-default";
  const json object = config.objectForService(name, key, marker);
  const bool hasKey = expectedSection && expectedSection->contains(key);
  if (hasKey ? object != expectedSection->at(key) : object != marker) std::abort();

  const json number = config.numberForService(name, key, marker);
  if (!number.is_number() && number != marker) std::abort();

  const long integer = config.integerForService(name, key, -7);
  if (!number.is_number() && integer != -7) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  const int mode = data[0] % 4;
  const long status = mode == 0 ? 200 + data[1] % 100 : mode == 3 ? 204 : 100 + data[1] * 2;
  const auto parts = fuzz::splitInput(data + 2, size - 2, 4);
  const std::string& cacheBytes = parts[0];
  const std::string& name = parts[1];
  const std::string& key = parts[2];
  const std::string& body = parts[3];

  std::remove(world.cachePath.c_str());
  if (!cacheBytes.empty())
    (void)wrenfeather::platform::FileSystem::shared()->writeFileAtomically(world.cachePath,
                                                                           bytesOf(cacheBytes));

  fuzz::CannedAnswer answer;
  answer.status = status;
  answer.body = bytesOf(body);
  answer.transportError = mode == 2;
  world.backend.http->setAnswer(answer);

  int calls = 0;
  WFConfigLoadResult result = WFConfigLoadResultUnavailable;
  world.config->loadConfigWithCompletion([&](WFConfigLoadResult r) {
    ++calls;
    result = r;
  });
  world.backend.http->drain();
  if (calls != 1) std::abort();
  if (world.backend.app->outstandingBackgroundTasks() != 0 || world.backend.app->misuseCount() != 0)
    std::abort();

  const std::shared_ptr<const json> inUse = world.config->configDictonary();
  const bool answered = mode != 2 && status >= 200 && status <= 299;
  const auto cached = cacheBytes.empty()
                          ? std::nullopt
                          : objectIn(wrenfeather::platform::parsePropertyList(bytesOf(cacheBytes)));
  switch (result) {
    case WFConfigLoadResultFetched: {
      if (!answered || !inUse || !inUse->is_object()) std::abort();
      if (*inUse != json::parse(body, nullptr, false)) std::abort();
      // The cache now holds the fetched configuration, or, when it has no property-list form,
      // the previous cache file stays as it was.
      const auto written = wrenfeather::platform::FileSystem::shared()->readFile(world.cachePath);
      if (wrenfeather::platform::writeXMLPropertyList(*inUse)) {
        if (!written) std::abort();
        if (wrenfeather::platform::parsePropertyList(*written) != std::optional<json>(*inUse))
          std::abort();
      } else if (cacheBytes.empty() ? written.has_value() : written != bytesOf(cacheBytes)) {
        std::abort();
      }
      break;
    }
    case WFConfigLoadResultCached:
      if (!cached || !inUse || *inUse != *cached) std::abort();
      break;
    case WFConfigLoadResultUnavailable:
      if (cached || inUse) std::abort();
      break;
    default:
      std::abort();
  }

  std::vector<std::string> names = {WFCONFIGSERVICEGEO, WFCONFIGSERVICEBEACON,
                                    WFCONFIGSERVICEPERMISSION, WFCONFIGSERVICEINBOX, name};
  for (const auto& section : names) {
    std::vector<std::string> keys = {key, "sync_time_limit_s"};
    if (auto values = world.config->serviceConfig(section)) {
      for (const auto& item : values->items()) {
        if (keys.size() > 16) break;
        keys.push_back(item.key());
      }
    }
    for (const auto& k : keys) lookUp(*world.config, inUse, section, k);
  }
  return 0;
}
