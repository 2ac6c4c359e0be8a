#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Platform/LocationManager.h"

class WFBeaconRegionSessionData;
class WFPayloadBuilder;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// The data reports of one data region: an entry and an exit report per visit, each carrying the
// visit's session id (kept in the session-id store, so it survives relaunches), and a summary of
// the beacons ranged every 30 ranging callbacks. The window is not reset at entry or exit.
// Reports are JSON POSTs with the device data and without the basic data; answers are not used
// and nothing is retried.
//
// Thread: main thread (region events and ranging). Ownership: owns its view of the session-id
// store and shares the URL builder, HTTP client and payload builder.
class WFBeaconData {
 public:
  // Per major-minor key, each proximity name seen with its count, in the order first seen.
  using ProximitySummary = std::map<std::string, std::vector<std::pair<std::string, long>>>;
  // Major-minor key -> {"uuid", "major", "minor"[, "proximity"]}.
  using BeaconEntries = std::map<std::string, nlohmann::json>;

  // `settings` is not used.
  WFBeaconData(std::shared_ptr<WFSettings> settings,
               std::shared_ptr<WFBeaconRegionSessionData> regionSessionData,
               std::shared_ptr<WFURLBuilder> urlBuilder, std::shared_ptr<WFURLSession> urlSession,
               std::shared_ptr<WFPayloadBuilder> payloadBuilder);

  // Stores a new session id for the region (replacing any left there) and sends the entry report.
  void didEnterRegion();
  // With a stored session id: sends the exit report, then removes the id. Without: DEBUG line.
  void didExitRegion();
  // Adds one callback (possibly empty) to the window; the 30th sends the summary and empties it.
  void rangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons);

  // The region body to `url`.
  void sendRegionJson(const std::string& url);
  // The summary body with these entries.
  void sendBeaconsToServer(const BeaconEntries& beacons);
  // Fills the window's entries (from each key's first sighting) and proximity counts.
  void getRangedBeacons(BeaconEntries& beacons, ProximitySummary& summary) const;
  // Sets each entry's "proximity": the key's most frequent name in the window, ties to the name
  // seen first.
  static void getMedianProximity(BeaconEntries& beacons, const ProximitySummary& summary);

  // Major-minor key -> beaconToDictionary; a later beacon with the same key replaces an earlier.
  static nlohmann::json beaconsArrayToDictionary(
      const std::vector<wrenfeather::platform::Beacon>& beacons);
  // {"uuid": upper-case UUID, "major": number, "minor": number, "proximity": name}.
  static nlohmann::json beaconToDictionary(const wrenfeather::platform::Beacon& beacon);

  static constexpr long sendInterval() { return 30; }
  long currentInterval() const { return currentInterval_; }
  const std::shared_ptr<WFBeaconRegionSessionData>& regionSessionData() const {
    return regionSessionData_;
  }

 private:
  void post(const std::string& url, const nlohmann::json& body);

  std::shared_ptr<WFBeaconRegionSessionData> regionSessionData_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  std::vector<nlohmann::json> rangedBeacons_;
  long currentInterval_ = 0;
};
