#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Networking/WFPayloadOptions.h"
#include "Platform/Mutex.h"

namespace wrenfeather::platform {
class Device;
}  // namespace wrenfeather::platform
class WFSettings;

// Assembles request bodies from the basic data (installation, project, user, session and
// message), the device data and the caller's own entries.
//
// Callable from any thread. The basic data is read from the settings store in one hold of its
// lock and kept, in each key style, with its entries already written as JSON text, until the
// store's change count moves: every request carries it, and it changes seldom. The kept copies
// are guarded by a mutex of the builder's own, never held while the store's lock is taken.
// Reading the basic data may make values in the settings store. setDevice / setSettings are for
// set-up, before the builder is shared between threads.
class WFPayloadBuilder {
 public:
  WFPayloadBuilder(std::shared_ptr<wrenfeather::platform::Device> device,
                   std::shared_ptr<WFSettings> settings);

  const std::shared_ptr<wrenfeather::platform::Device>& device() const { return device_; }
  void setDevice(std::shared_ptr<wrenfeather::platform::Device> device) {
    device_ = std::move(device);
  }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  void setSettings(std::shared_ptr<WFSettings> settings);

  // Runs `configure` synchronously on fresh default options, then returns a new body: the basic
  // data, the nested device data, then the body's entries (which replace same-named ones). An
  // empty `configure` leaves the options at their defaults (an empty body).
  nlohmann::json payloadWithOptions(const std::function<void(WFPayloadOptions&)>& configure);
  // Every value is text; values the settings store lacks leave their keys out, except "phash",
  // which is "" then.
  nlohmann::json basicDataWithSeparator(unsigned separator);
  // Read afresh at each call, so language and time-zone changes show in the next body.
  nlohmann::json deviceData();

  // The body payloadWithOptions gives for the basic data in `separator`'s key style and `body`'s
  // entries (an object; anything else adds nothing) without device data, as the compact JSON text
  // wf_asJSON writes for it. Nullopt when that body cannot be encoded: the caller then builds it
  // with payloadWithOptions and lets the encoder report why.
  std::optional<std::string> basicDataPayloadJSONText(unsigned separator,
                                                      const nlohmann::json& body);

 private:
  // The basic data in one key style, as the settings store held it at `changeCount`.
  struct BasicData {
    std::uint64_t changeCount = 0;
    nlohmann::json value = nlohmann::json::object();
    // Per entry, in key order: the key and the entry written as JSON text ("\"key\":value").
    std::vector<std::pair<std::string, std::string>> members;
    bool encodable = true;  // every entry could be written
  };

  std::shared_ptr<const BasicData> basicData(unsigned separator);
  // Reads the store; `keep` turns false when a value it lacked may be there at the next read.
  std::shared_ptr<BasicData> readBasicData(unsigned separator, bool& keep);

  std::shared_ptr<wrenfeather::platform::Device> device_;
  std::shared_ptr<WFSettings> settings_;
  wrenfeather::platform::Mutex mutex_;
  // The basic data last read, plain keys [0] and underscored keys [1].
  std::shared_ptr<const BasicData> kept_[2] WF_GUARDED_BY(mutex_);
};
