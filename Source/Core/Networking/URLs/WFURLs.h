#pragma once

#include <string>

// The URL table: one absolute URL per kind of service endpoint. Swapping the table redirects every
// request the library makes. Five entries are complete endpoint URLs (device registration, message
// analytics and the three session URLs); the other eleven are bases against which WFURLBuilder
// resolves its paths (a base that keeps a path prefix must end in "/").
//
// Implementations must be safe to read from any thread; the library never changes an entry.
class WFURLs {
 public:
  virtual ~WFURLs() = default;

  virtual std::string deviceRegistrationUrl() const = 0;
  virtual std::string mdnUrl() const = 0;
  virtual std::string getTagUrl() const = 0;
  virtual std::string deleteTagUrl() const = 0;
  virtual std::string setTagUrl() const = 0;
  virtual std::string geoRegionsUrl() const = 0;
  virtual std::string geoContentUrl() const = 0;
  virtual std::string beaconContentUrl() const = 0;
  virtual std::string interstitialUrl() const = 0;
  virtual std::string contentUrl() const = 0;
  virtual std::string inboxUrl() const = 0;
  virtual std::string configUrl() const = 0;
  virtual std::string eventsUrl() const = 0;
  virtual std::string sessionStartUrl() const = 0;
  virtual std::string sessionEndUrl() const = 0;
  virtual std::string changeTrackingIdUrl() const = 0;
};
