#pragma once

#include <mutex>
#include <string>

#include <wrenfeather/Core/Networking/URLs/WFURLs.h>
#include <wrenfeather/Platform/Mutex.h>

// The built-in URL table: https hosts of the service. The constructor fills every entry; the
// library never changes one afterwards. Entries are read-write for the application; reads and
// writes are thread-safe.
class WFURLsProduction final : public WFURLs {
 public:
  // Needs no further set-up: the getters can be used at once, and the setters are only for
  // replacing a default.
  WFURLsProduction();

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

  // The setters take their text by value, so a caller can move a string in, and any copying is
  // done before the lock is taken.
  void setDeviceRegistrationUrl(std::string url);
  void setMdnUrl(std::string url);
  void setGetTagUrl(std::string url);
  void setSetTagUrl(std::string url);
  void setDeleteTagUrl(std::string url);
  void setContentUrl(std::string url);
  void setGeoRegionsUrl(std::string url);
  void setInboxUrl(std::string url);
  void setConfigUrl(std::string url);
  void setInterstitialUrl(std::string url);
  void setGeoContentUrl(std::string url);
  void setBeaconContentUrl(std::string url);
  void setEventsUrl(std::string url);
  void setSessionStartUrl(std::string url);
  void setSessionEndUrl(std::string url);
  void setChangeTrackingIdUrl(std::string url);

 private:
  // Both helpers expect one of this object's own members as the field, because mutex_ guards
  // nothing else.
  std::string get(const std::string& field) const;
  void set(std::string& field, std::string url);

  // Guards every URL below. They are reached only through get() and set(), which take it; the
  // fields go unannotated because those hand a field over by reference.
  mutable wrenfeather::platform::Mutex mutex_;
  std::string deviceRegistrationUrl_;
  std::string mdnUrl_;
  std::string getTagUrl_;
  std::string setTagUrl_;
  std::string deleteTagUrl_;
  std::string contentUrl_;
  std::string geoRegionsUrl_;
  std::string inboxUrl_;
  std::string configUrl_;
  std::string interstitialUrl_;
  std::string geoContentUrl_;
  std::string beaconContentUrl_;
  std::string eventsUrl_;
  std::string sessionStartUrl_;
  std::string sessionEndUrl_;
  std::string changeTrackingIdUrl_;
};
