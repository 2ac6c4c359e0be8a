#include "Core/Networking/WFPayloadBuilder.h"

#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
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

void WFPayloadBuilder::setSettings(std::shared_ptr<WFSettings> settings) {
  settings_ = std::move(settings);
  wrenfeather::platform::MutexLock lock(mutex_);
  for (auto& kept : kept_) kept.reset();
}

json WFPayloadBuilder::basicDataWithSeparator(unsigned separator) {
  return basicData(separator)->value;
}

std::shared_ptr<const WFPayloadBuilder::BasicData> WFPayloadBuilder::basicData(unsigned separator) {
  if (!settings_) return std::make_shared<const BasicData>();
  const std::size_t style = separator == WFBasicDataSeparatorNone ? 0 : 1;
  {
    // Equal counts mean equal stored values: what was read at this count is what a read gives.
    const std::uint64_t count = settings_->changeCount();
    wrenfeather::platform::MutexLock lock(mutex_);
    if (kept_[style] && kept_[style]->changeCount == count) return kept_[style];
  }
  bool keep = true;
  std::shared_ptr<BasicData> fresh = readBasicData(separator, keep);
  // What lacked a value is tried again at the next read.
  if (!keep) return fresh;
  wrenfeather::platform::MutexLock lock(mutex_);
  if (!kept_[style] || kept_[style]->changeCount < fresh->changeCount) kept_[style] = fresh;
  return fresh;
}

std::shared_ptr<WFPayloadBuilder::BasicData> WFPayloadBuilder::readBasicData(unsigned separator,
                                                                             bool& keep) {
  auto data = std::make_shared<BasicData>();
  const bool plainKeys = separator == WFBasicDataSeparatorNone;
  WFSettings& settings = *settings_;
  json& value = data->value;
  // One settings read per key, in this order, all under one hold of the store's lock: one
  // consistent identity, and the change count it belongs to (first reads may store values).
  settings.withLock([&] {
    value["lv"] = settings.libraryVersion();
    if (auto acit = settings.appCleanInstallTime()) {
      value["acit"] = *acit;
    } else {
      keep = false;  // the store reads the folder's date again next time
    }
    value["device_id"] = settings.deviceId();
    value["sid"] = settings.sessionId();
    if (auto appKey = settings.appKey()) value[plainKeys ? "appkey" : "app_key"] = *appKey;
    value[plainKeys ? "trackingid" : "tracking_id"] = settings.trackingId();
    value["phash"] = settings.phash().value_or("");
    if (auto prev = settings.prevTrackingId()) value["prev_tracking_id"] = *prev;
    data->changeCount = settings.changeCount();
  });
  data->members.reserve(value.size());
  for (const auto& [key, entry] : value.items()) {
    std::string text;
    WFJSONTextWriter writer(text);
    bool written = writer.append(json(key), 2);
    text.push_back(':');
    written = written && writer.append(entry, 2);
    if (!written) {
      data->encodable = false;
      break;
    }
    data->members.emplace_back(key, std::move(text));
  }
  return data;
}

std::optional<std::string> WFPayloadBuilder::basicDataPayloadJSONText(unsigned separator,
                                                                      const json& body) {
  const std::shared_ptr<const BasicData> basic = basicData(separator);
  if (!basic->encodable) return std::nullopt;
  std::size_t size = 2;
  for (const auto& member : basic->members) size += member.second.size() + 1;
  std::string text;
  text.reserve(size + 64);
  WFJSONTextWriter writer(text);
  text.push_back('{');
  // Both lists are in the order of the value's keys; an entry of the body replaces the basic
  // entry of the same key, as in payloadWithOptions.
  auto next = basic->members.begin();
  const auto end = basic->members.end();
  bool first = true;
  const auto separate = [&] {
    if (!first) text.push_back(',');
    first = false;
  };
  if (body.is_object()) {
    for (auto it = body.begin(); it != body.end(); ++it) {
      const std::string& key = it.key();
      for (; next != end && next->first < key; ++next) {
        separate();
        text.append(next->second);
      }
      if (next != end && next->first == key) ++next;
      separate();
      if (!writer.append(json(key), 2)) return std::nullopt;
      text.push_back(':');
      if (!writer.append(*it, 2)) return std::nullopt;
    }
  }
  for (; next != end; ++next) {
    separate();
    text.append(next->second);
  }
  text.push_back('}');
  return text;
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
