#include "Core/Networking/WFPayloadBuilder.h"

#include <utility>

#include "Core/Settings/WFSettings.h"
#include "Platform/Device.h"

using nlohmann::json;

WFPayloadBuilder::WFPayloadBuilder(std::shared_ptr<wrenfeather::platform::Device> device,
                                   std::shared_ptr<WFSettings> settings)
    : device_(std::move(device)), settings_(std::move(settings)) {}

json WFPayloadBuilder::payloadWithOptions(const std::function<void(WFPayloadOptions&)>& configure) {
  WFPayloadOptions options;
  if (configure) configure(options);

  // Entries are moved in, not copied: this runs on the caller's thread for every request.
  json result = options.includeBasicData() ? basicDataWithSeparator(options.basicDataSeparator())
                                           : json::object();
  if (options.includeDeviceData()) {
    switch (options.deviceDataKey()) {
      case WFDeviceDataKeyDevice:
        result["device"] = deviceData();
        break;
      case WFDeviceDataKeyDeviceData:
        result["deviceData"] = deviceData();
        break;
      default:
        break;
    }
  }
  // The caller's entries go last and win over same-named basic or device entries.
  if (auto body = options.takeBody(); body && body->is_object()) {
    for (auto& [key, value] : body->items()) result[key] = std::move(value);
  }
  return result;
}

json WFPayloadBuilder::basicDataWithSeparator(unsigned separator) {
  json data = json::object();
  if (!settings_) return data;
  const bool plainKeys = separator == WFBasicDataSeparatorNone;
  WFSettings& settings = *settings_;
  // One settings read per key, in this order, all under one hold of the store's lock: one
  // consistent identity, and one lock instead of eight on every request.
  settings.withLock([&] {
    data["lv"] = settings.libraryVersion();
    if (auto acit = settings.appCleanInstallTime()) data["acit"] = *acit;
    data["device_id"] = settings.deviceId();
    data["sid"] = settings.sessionId();
    if (auto appKey = settings.appKey()) data[plainKeys ? "appkey" : "app_key"] = *appKey;
    data[plainKeys ? "trackingid" : "tracking_id"] = settings.trackingId();
    data["phash"] = settings.phash().value_or("");
    if (auto prev = settings.prevTrackingId()) data["prev_tracking_id"] = *prev;
  });
  return data;
}

json WFPayloadBuilder::deviceData() {
  json data = json::object();
  if (device_) {
    auto languages = device_->preferredLanguages();
    if (!languages.empty()) data["language"] = languages.front();
  }
  data["platform"] = "iOS";
  if (device_) {
    data["os_name"] = device_->systemName();
    data["os_version"] = device_->systemVersion();
  }
  data["manufacturer"] = "Apple";
  if (settings_) {
    data["type"] = settings_->deviceModel();
    data["timezone"] = settings_->timezoneOffSetFromGMT();
  }
  return data;
}
