#pragma once

#include <optional>
#include <string>

#include "Core/Networking/URLs/WFURLs.h"

class ServiceStandIn;

// A URL table pointing every entry at a stand-in: the five complete entries are the base URL
// followed by their production paths; the eleven bases are the base URL followed by the optional
// path prefix (give it a trailing "/" when its last segment is to stay). Immutable; any thread.
class StandInURLs final : public WFURLs {
 public:
  explicit StandInURLs(std::string baseUrl, std::optional<std::string> pathPrefix = std::nullopt);
  explicit StandInURLs(const ServiceStandIn& standIn,
                       std::optional<std::string> pathPrefix = std::nullopt);

  std::string deviceRegistrationUrl() const override;
  std::string mdnUrl() const override;
  std::string getTagUrl() const override;
  std::string deleteTagUrl() const override;
  std::string setTagUrl() const override;
  std::string geoRegionsUrl() const override;
  std::string geoContentUrl() const override;
  std::string beaconContentUrl() const override;
  std::string interstitialUrl() const override;
  std::string contentUrl() const override;
  std::string inboxUrl() const override;
  std::string configUrl() const override;
  std::string eventsUrl() const override;
  std::string sessionStartUrl() const override;
  std::string sessionEndUrl() const override;
  std::string changeTrackingIdUrl() const override;

  const std::string& baseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;  // no trailing "/"
  std::string base_;     // baseUrl_ plus the prefix
};
