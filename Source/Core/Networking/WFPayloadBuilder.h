#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "Core/Networking/WFPayloadOptions.h"

namespace wrenfeather::platform {
class Device;
}  // namespace wrenfeather::platform
class WFSettings;

// Assembles request bodies from the basic data (installation, project, user, session and
// message), the device data and the caller's own entries.
//
// Keeps no state between calls and holds no lock of its own: callable from any thread, each
// settings read takes the store's lock (the basic data is a set of individually consistent
// reads, not one snapshot). Reading the basic data may make values in the settings store.
// setDevice / setSettings are for set-up, before the builder is shared between threads.
class WFPayloadBuilder {
 public:
  WFPayloadBuilder(std::shared_ptr<wrenfeather::platform::Device> device,
                   std::shared_ptr<WFSettings> settings);

  const std::shared_ptr<wrenfeather::platform::Device>& device() const { return device_; }
  void setDevice(std::shared_ptr<wrenfeather::platform::Device> device) {
    device_ = std::move(device);
  }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  void setSettings(std::shared_ptr<WFSettings> settings) { settings_ = std::move(settings); }

  // Runs `configure` synchronously on fresh default options, then returns a new body: the basic
  // data, the nested device data, then the body's entries (which replace same-named ones). An
  // empty `configure` leaves the options at their defaults (an empty body).
  nlohmann::json payloadWithOptions(const std::function<void(WFPayloadOptions&)>& configure);
  // Every value is text; values the settings store lacks leave their keys out, except "phash",
  // which is "" then.
  nlohmann::json basicDataWithSeparator(unsigned separator);
  // Read afresh at each call, so language and time-zone changes show in the next body.
  nlohmann::json deviceData();

 private:
  std::shared_ptr<wrenfeather::platform::Device> device_;
  std::shared_ptr<WFSettings> settings_;
};
