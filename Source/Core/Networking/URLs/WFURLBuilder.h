#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Core/Networking/URLs/WFURLs.h"
#include "Platform/Mutex.h"

class WFSettings;

// Builds every endpoint URL of the library from the URL table and the settings store.
//
// Values taken from the settings store or the caller (project key, tracking id, tag and placement
// names) are each encoded as one path segment, so no value can add or climb path segments; query
// values are encoded so that they cannot add parameters. Paths are resolved against their base
// entry as relative references (RFC 3986, section 5.2).
//
// Thread-safe: may be called from any thread. Each call reads the settings store; the only state
// of its own is the events URL, cached per project key. Never logs, never fails: a URL that cannot
// be built yields empty text.
class WFURLBuilder {
 public:
  WFURLBuilder(std::shared_ptr<WFURLs> urls, std::shared_ptr<WFSettings> settings);

  std::shared_ptr<WFURLs> urls() const;
  void setUrls(std::shared_ptr<WFURLs> urls);
  std::shared_ptr<WFSettings> settings() const;
  void setSettings(std::shared_ptr<WFSettings> settings);

  // inboxUrl + key/trackingId/rich/mailbox ?stateHash&timezone&sid&platform=iOS
  std::string inboxStateURLWithTrackingId(const std::string& trackingId,
                                          const std::string& stateHash) const;
  // inboxUrl + key/trackingId/rich/mailbox/messages/<id in full decimal>
  std::string inboxMessageURLWithNotificationId(std::uint64_t notificationId,
                                                const std::string& trackingId) const;
  // getTagUrl + api/apps/key/tid/tag/<name as one segment>
  std::string tagURLWithTagName(const std::string& tagName) const;
  std::string updateTagURL() const;
  std::string deleteAllTagsURL() const;
  // The table's own entries, unchanged.
  std::string sessionStartURL() const;
  std::string sessionEndURL() const;
  std::string changeTrackingIdURL() const;
  std::string deviceRegistrationURL() const;
  std::string MDNURL() const;
  // geoRegionsUrl + key/tid/geo/regions ?latitude&longitude&max
  std::string geoRegionsURLWithLocation(double latitude, double longitude,
                                        long maxGeoRegions) const;
  std::string geoContentURL() const;
  std::string beaconSessionURL() const;
  std::string beaconEntryURL() const;
  std::string beaconExitURL() const;
  std::string beaconContentURL() const;
  // eventsUrl + 0.8/register_app_event ?app_key; cached per stored project key.
  std::string registerEventURL() const;
  std::string interstitialURLWithPlacement(const std::string& placementName) const;
  std::string cancelPhashURL() const;
  // configUrl + /config/application/ios/key ?sdkVersion&trackingId&deviceId (absolute path)
  std::string configURL() const;

 private:
  mutable wrenfeather::platform::Mutex
      mutex_;  // guards urls_ and settings_ (read-write properties)
  std::shared_ptr<WFURLs> urls_ WF_GUARDED_BY(mutex_);
  std::shared_ptr<WFSettings> settings_ WF_GUARDED_BY(mutex_);
};
