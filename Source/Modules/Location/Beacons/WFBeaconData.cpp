#include "Modules/Location/Beacons/WFBeaconData.h"

#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/NSDate+WFUtils.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Networking/WFURLSession.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"
#include "Modules/Location/Beacons/WFBeaconUUID.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Platform/Clock.h"

using nlohmann::json;

namespace {

constexpr const char* kProximity = "proximity";
constexpr const char* kTimestamp = "timestamp";
constexpr const char* kSessionId = "sessionId";
constexpr const char* kBeacons = "beacons";

double nowInMilliseconds() {
  return wf_unixTimestampInMilliseconds(wrenfeather::platform::Clock::shared()->now());
}

// An unset major or minor is written as "*" and a set one as text, while the entries of ranged
// beacons carry them as numbers.
std::string fieldText(const std::optional<std::uint16_t>& value) {
  return value ? std::to_string(*value) : "*";
}

}  // namespace

WFBeaconData::WFBeaconData(std::shared_ptr<WFSettings>,
                           std::shared_ptr<WFBeaconRegionSessionData> regionSessionData,
                           std::shared_ptr<WFURLBuilder> urlBuilder,
                           std::shared_ptr<WFURLSession> urlSession,
                           std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : regionSessionData_(std::move(regionSessionData)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)) {}

void WFBeaconData::didEnterRegion() {
  // A new visit replaces an id left by an unfinished one, without an exit for it.
  regionSessionData_->setId(wrenfeather::randomUUIDText());
  WFLogMessage(WFLogLevelDebug, "Beacon Data Session Start request");
  if (urlBuilder_) sendRegionJson(urlBuilder_->beaconEntryURL());
}

// The stored id marks an open visit, so a second exit in a row finds none and sends nothing.
void WFBeaconData::didExitRegion() {
  if (!regionSessionData_->id()) {
    WFLogMessage(WFLogLevelDebug, "No previous beacon region session data found for region:" +
                                      regionSessionData_->region()->description());
    return;
  }
  WFLogMessage(WFLogLevelDebug, "Beacon Data Session End request");
  if (urlBuilder_) sendRegionJson(urlBuilder_->beaconExitURL());
  regionSessionData_->clear();
}

void WFBeaconData::rangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons) {
  rangedBeacons_.push_back(beaconsArrayToDictionary(beacons));
  ++currentInterval_;
  if (currentInterval_ < sendInterval()) return;

  BeaconEntries entries;
  ProximitySummary summary;
  getRangedBeacons(entries, summary);
  getMedianProximity(entries, summary);
  sendBeaconsToServer(entries);
  currentInterval_ = 0;
  rangedBeacons_.clear();
}

void WFBeaconData::sendRegionJson(const std::string& url) {
  const wrenfeather::platform::BeaconRegion& region = *regionSessionData_->region();
  json body = json::object();
  body[kTimestamp] = nowInMilliseconds();
  if (auto id = regionSessionData_->id()) body[kSessionId] = *id;
  body[WFBeaconsConfig::uuidKey()] = region.proximityUUID();
  body[WFBeaconsConfig::majorKey()] = fieldText(region.major());
  body[WFBeaconsConfig::minorKey()] = fieldText(region.minor());
  post(url, body);
}

void WFBeaconData::sendBeaconsToServer(const BeaconEntries& beacons) {
  json list = json::array();
  for (const auto& [key, entry] : beacons) list.push_back(entry);
  json body = json::object();
  body[kBeacons] = std::move(list);
  body[kTimestamp] = nowInMilliseconds();
  if (auto id = regionSessionData_->id()) body[kSessionId] = *id;
  if (urlBuilder_) post(urlBuilder_->beaconSessionURL(), body);
}

void WFBeaconData::getRangedBeacons(BeaconEntries& beacons, ProximitySummary& summary) const {
  for (const json& callback : rangedBeacons_) {
    for (auto it = callback.begin(); it != callback.end(); ++it) {
      const json& sighting = it.value();
      if (!beacons.count(it.key())) {
        json entry = sighting;
        entry.erase(kProximity);
        beacons.emplace(it.key(), std::move(entry));
      }
      const std::string name = wrenfeather::jsonTextMember(sighting, kProximity).value_or("");
      auto& counts = summary[it.key()];
      bool counted = false;
      for (auto& [seen, count] : counts) {
        if (seen == name) {
          ++count;
          counted = true;
          break;
        }
      }
      if (!counted) counts.emplace_back(name, 1);
    }
  }
}

void WFBeaconData::getMedianProximity(BeaconEntries& beacons, const ProximitySummary& summary) {
  for (auto& [key, entry] : beacons) {
    auto counts = summary.find(key);
    if (counts == summary.end() || counts->second.empty()) continue;
    // The most frequent name stands for the window; the first one seen wins a tie.
    const std::pair<std::string, long>* best = &counts->second.front();
    // The highest count wins, not the middle distance: immediate 11, near 9 and far 10 give
    // immediate. The strict comparison keeps the earlier name when counts are equal.
    for (const auto& candidate : counts->second) {
      if (candidate.second > best->second) best = &candidate;
    }
    entry[kProximity] = best->first;
  }
}

json WFBeaconData::beaconsArrayToDictionary(
    const std::vector<wrenfeather::platform::Beacon>& beacons) {
  json map = json::object();
  for (const auto& beacon : beacons)
    map[wf_majorMinorAsString(beacon)] = beaconToDictionary(beacon);
  return map;
}

json WFBeaconData::beaconToDictionary(const wrenfeather::platform::Beacon& beacon) {
  const std::string uuid = wrenfeather::asciiUpper(beacon.proximityUUID);
  return json{{WFBeaconsConfig::uuidKey(), uuid},
              {WFBeaconsConfig::majorKey(), beacon.major},
              {WFBeaconsConfig::minorKey(), beacon.minor},
              {kProximity, wf_getRangeStringForBeacon(beacon)}};
}

void WFBeaconData::post(const std::string& url, const json& body) {
  if (!urlSession_) return;
  json payload = body;
  if (payloadBuilder_) {
    // The lambda borrows the body by reference, so it must not be kept beyond this call.
    payload = payloadBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
      options.setBody(body);
      options.setIncludeDeviceData(true);
      options.setDeviceDataKey(WFDeviceDataKeyDeviceData);
    });
  }
  urlSession_->POST(url, payload, false, nullptr);
}
