/*
 * Holds the default URL table in memory and lets each entry be read or replaced at run time. The
 * constructor fills the entries from the host constants, adding a path only for the five complete
 * endpoint URLs. After that, each public getter goes through get() and each setter through set(),
 * which share one mutex, so an entry is never read while it is half written. Entries are locked
 * one call at a time: changing several isn't a single step, and a reader may see some new and some
 * old.
 */
#include "Core/Networking/URLs/WFURLsProduction.h"

#include <utility>

namespace {

// The service's hosts, all in one place. The three session endpoints share one host. Bases carry
// no path and no trailing slash.
constexpr const char* kDeviceRegistrationHost = "https://device.wrenfeather.io";
constexpr const char* kMessageAnalyticsHost = "https://analytics.wrenfeather.io";
constexpr const char* kGetTagHost = "https://tags-read.wrenfeather.io";
constexpr const char* kSetTagHost = "https://tags-write.wrenfeather.io";
constexpr const char* kDeleteTagHost = "https://tags-delete.wrenfeather.io";
// WFURLBuilder uses this base for cancelPhashURL; geofence and beacon content have bases of their
// own.
constexpr const char* kContentHost = "https://content.wrenfeather.io";
constexpr const char* kGeoRegionsHost = "https://geo.wrenfeather.io";
constexpr const char* kInboxHost = "https://inbox.wrenfeather.io";
// WFURLBuilder resolves an absolute path against this base, so a path added here would be dropped
// from the config URL.
constexpr const char* kConfigHost = "https://config.wrenfeather.io";
constexpr const char* kInterstitialHost = "https://interstitial.wrenfeather.io";
constexpr const char* kGeoContentHost = "https://geo-content.wrenfeather.io";
constexpr const char* kBeaconContentHost = "https://beacon.wrenfeather.io";
constexpr const char* kEventsHost = "https://events.wrenfeather.io";
// The session entries differ only in the path the constructor adds; once built they are separate
// strings, and replacing one leaves the other two alone.
constexpr const char* kSessionHost = "https://session.wrenfeather.io";

// With no path given the entry is the bare host, which is enough for a base: resolving "./k/geo"
// against it gives the path "/k/geo".
std::string at(const char* host, const char* path = "") { return std::string(host) + path; }

}  // namespace

WFURLsProduction::WFURLsProduction()
    : deviceRegistrationUrl_(at(kDeviceRegistrationHost, "/v1/device")),
      mdnUrl_(at(kMessageAnalyticsHost, "/message/analytics")),
      getTagUrl_(at(kGetTagHost)),
      setTagUrl_(at(kSetTagHost)),
      deleteTagUrl_(at(kDeleteTagHost)),
      contentUrl_(at(kContentHost)),
      geoRegionsUrl_(at(kGeoRegionsHost)),
      inboxUrl_(at(kInboxHost)),
      configUrl_(at(kConfigHost)),
      interstitialUrl_(at(kInterstitialHost)),
      geoContentUrl_(at(kGeoContentHost)),
      beaconContentUrl_(at(kBeaconContentHost)),
      eventsUrl_(at(kEventsHost)),
      sessionStartUrl_(at(kSessionHost, "/0.8/session")),
      sessionEndUrl_(at(kSessionHost, "/0.8/session/end")),
      changeTrackingIdUrl_(at(kSessionHost, "/0.8/session/tracking_id")) {}

// `field` must be a member of this object, since mutex_ guards nothing else. It is passed by
// reference so that the string is first read under the lock, and the returned copy is complete
// before the lock is released.
std::string WFURLsProduction::get(const std::string& field) const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return field;
}

// `url` is the caller's own copy, so only a move happens under the lock. The text is stored
// unchecked; one that doesn't parse as a URI makes WFURLBuilder's path methods yield empty text.
void WFURLsProduction::set(std::string& field, std::string url) {
  wrenfeather::platform::MutexLock lock(mutex_);
  field = std::move(url);
}

// Returns a copy, so later calls to the setter don't affect text a caller already holds.
std::string WFURLsProduction::deviceRegistrationUrl() const { return get(deviceRegistrationUrl_); }
std::string WFURLsProduction::mdnUrl() const { return get(mdnUrl_); }
std::string WFURLsProduction::getTagUrl() const { return get(getTagUrl_); }
std::string WFURLsProduction::deleteTagUrl() const { return get(deleteTagUrl_); }
std::string WFURLsProduction::setTagUrl() const { return get(setTagUrl_); }
std::string WFURLsProduction::geoRegionsUrl() const { return get(geoRegionsUrl_); }
std::string WFURLsProduction::geoContentUrl() const { return get(geoContentUrl_); }
std::string WFURLsProduction::beaconContentUrl() const { return get(beaconContentUrl_); }
std::string WFURLsProduction::interstitialUrl() const { return get(interstitialUrl_); }
std::string WFURLsProduction::contentUrl() const { return get(contentUrl_); }
std::string WFURLsProduction::inboxUrl() const { return get(inboxUrl_); }
std::string WFURLsProduction::configUrl() const { return get(configUrl_); }
std::string WFURLsProduction::eventsUrl() const { return get(eventsUrl_); }
std::string WFURLsProduction::sessionStartUrl() const { return get(sessionStartUrl_); }
std::string WFURLsProduction::sessionEndUrl() const { return get(sessionEndUrl_); }
std::string WFURLsProduction::changeTrackingIdUrl() const { return get(changeTrackingIdUrl_); }

// A replacement must be the complete endpoint URL, because WFURLBuilder adds nothing to this
// entry. The same holds for the analytics and session setters.
void WFURLsProduction::setDeviceRegistrationUrl(std::string url) {
  set(deviceRegistrationUrl_, std::move(url));
}
void WFURLsProduction::setMdnUrl(std::string url) { set(mdnUrl_, std::move(url)); }
// A replacement base with a path prefix must end in "/", or its last segment is lost when a path
// is resolved: "/p" loses "p", "/p/" keeps it.
void WFURLsProduction::setGetTagUrl(std::string url) { set(getTagUrl_, std::move(url)); }
void WFURLsProduction::setSetTagUrl(std::string url) { set(setTagUrl_, std::move(url)); }
void WFURLsProduction::setDeleteTagUrl(std::string url) { set(deleteTagUrl_, std::move(url)); }
void WFURLsProduction::setContentUrl(std::string url) { set(contentUrl_, std::move(url)); }
void WFURLsProduction::setGeoRegionsUrl(std::string url) { set(geoRegionsUrl_, std::move(url)); }
void WFURLsProduction::setInboxUrl(std::string url) { set(inboxUrl_, std::move(url)); }
void WFURLsProduction::setConfigUrl(std::string url) { set(configUrl_, std::move(url)); }
void WFURLsProduction::setInterstitialUrl(std::string url) {
  set(interstitialUrl_, std::move(url));
}
void WFURLsProduction::setGeoContentUrl(std::string url) { set(geoContentUrl_, std::move(url)); }
void WFURLsProduction::setBeaconContentUrl(std::string url) {
  set(beaconContentUrl_, std::move(url));
}
// WFURLBuilder caches the finished events URL per project key, so once that URL is built, a new
// base here has no effect until the stored key changes.
void WFURLsProduction::setEventsUrl(std::string url) { set(eventsUrl_, std::move(url)); }
void WFURLsProduction::setSessionStartUrl(std::string url) {
  set(sessionStartUrl_, std::move(url));
}
void WFURLsProduction::setSessionEndUrl(std::string url) { set(sessionEndUrl_, std::move(url)); }
void WFURLsProduction::setChangeTrackingIdUrl(std::string url) {
  set(changeTrackingIdUrl_, std::move(url));
}
