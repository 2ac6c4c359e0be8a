/*
 * Builds endpoint URLs by writing a percent-encoded reference and letting uriparser resolve it
 * against a base from the URL table. A path method takes its own copies of the table and settings
 * pointers, encodes the key, tracking id and other values as segments, and passes the path to
 * buildURL, which adds the query and calls resolveReference. The session, registration and MDN
 * methods return the table's entry as it is. Without a table, or when parsing or resolving fails,
 * the result is empty text. Only the events URL is remembered between calls, in a process-wide
 * slot with its own lock.
 */
#include "Core/Networking/URLs/WFURLBuilder.h"

#include <uriparser/Uri.h>

#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "Core/Networking/URLs/WFURLEncoding.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Mutex.h"

namespace {

// The text an absent value formats to, as everywhere else in the library.
constexpr const char* kAbsentValue = "(null)";

// An absent value and an empty one differ in the output: {"sid", nullopt} is written as "sid",
// {"sid", ""} as "sid=".
struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // nullopt: written as the bare name
};

// Owns the members of a parsed uriparser URI.
class ParsedURI {
 public:
  ParsedURI() = default;
  // A copy would share the lists uriparser allocated, and both destructors would free them.
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (owned_) uriFreeUriMembersA(&uri_);
  }

  bool parse(const std::string& text) {
    const char* errorPos = nullptr;
    // Call parse or resolve once per object: a second success would overwrite uri_ without freeing
    // what it held. The destructor frees only after a success.
    owned_ = uriParseSingleUriA(&uri_, text.c_str(), &errorPos) == URI_SUCCESS;
    return owned_;
  }
  // Resolves `reference` against `base` (RFC 3986, section 5.2) into this object.
  bool resolve(ParsedURI& reference, ParsedURI& base) {
    // The result still points into the texts behind both inputs, so those strings must live until
    // text() has copied it out.
    owned_ = uriAddBaseUriA(&uri_, &reference.uri_, &base.uri_) == URI_SUCCESS;
    return owned_;
  }
  std::optional<std::string> text() const {
    int required = 0;
    if (uriToStringCharsRequiredA(&uri_, &required) != URI_SUCCESS) return std::nullopt;
    // The required count leaves out the terminating zero, while uriToStringA's limit includes it:
    // a URI of 30 characters needs a buffer and a limit of 31.
    std::vector<char> buffer(static_cast<size_t>(required) + 1);
    if (uriToStringA(buffer.data(), &uri_, required + 1, nullptr) != URI_SUCCESS) {
      return std::nullopt;
    }
    return std::string(buffer.data());
  }

 private:
  UriUriA uri_{};
  bool owned_ = false;
};

// The source text must outlive the parsed URI: uriparser keeps pointers into it.
std::string resolveReference(const std::string& base, const std::string& reference) {
  ParsedURI baseURI, referenceURI, resolved;
  if (!baseURI.parse(base) || !referenceURI.parse(reference)) return {};
  // Resolving replaces whatever follows the last "/" of the base path. With the reference
  // "./k/geo", a base path "/p/" gives "/p/k/geo", but "/p" gives "/k/geo"; a base with a host and
  // no path also gives "/k/geo".
  if (!resolved.resolve(referenceURI, baseURI)) return {};
  return resolved.text().value_or(std::string());
}

// Builds the reference "<path>?<query>" and resolves it against `base`. A relative path starts
// with "./" so that a first segment holding ":" is never read as a scheme, nor an empty first
// segment as the start of an authority.
std::string buildURL(const std::string& base, const std::string& path, bool absolutePath,
                     const std::vector<QueryItem>& query = {}) {
  // The path goes in unencoded, so callers must have run outside values through segments() first;
  // only the query is encoded here.
  std::string reference = absolutePath ? path : "./" + path;
  for (size_t i = 0; i < query.size(); ++i) {
    reference += i == 0 ? '?' : '&';
    reference += wf_encodeQueryComponent(query[i].name);
    if (query[i].value) {
      reference += '=';
      reference += wf_encodeQueryComponent(*query[i].value);
    }
  }
  return resolveReference(base, reference);
}

// Joins values as path segments, each encoded on its own.
std::string segments(std::initializer_list<std::string> values) {
  std::string path;
  // A flag is used because an empty path doesn't mean "first value": {"", "t"} must give "/t",
  // while testing path.empty() would give "t" and lose a segment.
  bool first = true;
  for (const std::string& value : values) {
    // An empty value still keeps its own segment.
    if (!first) path += '/';
    first = false;
    path += wf_encodePathSegment(value);
  }
  return path;
}

// to_chars ignores the locale, so the decimal mark is a point everywhere, and it writes the
// shortest text that reads back as the same double: 52.5 gives "52.5". Very small values may take
// exponent form, as 0.00001 gives "1e-05".
std::string decimal(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The process-wide events URL, shared by every builder and cached per project key.
struct EventsURLSlot {
  wrenfeather::platform::Mutex mutex;
  // Tells "nothing built yet" from "built while no key was stored", since `key` is nullopt in both
  // cases.
  bool built WF_GUARDED_BY(mutex) = false;
  std::optional<std::string> key WF_GUARDED_BY(mutex);
  std::string url WF_GUARDED_BY(mutex);
};

EventsURLSlot& eventsURLSlot() {
  // Never destroyed: queues still register events while the process exits.
  static auto* slot = new EventsURLSlot();
  return *slot;
}

}  // namespace

WFURLBuilder::WFURLBuilder(std::shared_ptr<WFURLs> urls, std::shared_ptr<WFSettings> settings)
    : urls_(std::move(urls)), settings_(std::move(settings)) {}

// Returns a copy of the pointer, so a caller keeps its table alive even if setUrls replaces it
// before the URL is finished.
std::shared_ptr<WFURLs> WFURLBuilder::urls() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return urls_;
}

void WFURLBuilder::setUrls(std::shared_ptr<WFURLs> urls) {
  wrenfeather::platform::MutexLock lock(mutex_);
  urls_ = std::move(urls);
}

std::shared_ptr<WFSettings> WFURLBuilder::settings() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return settings_;
}

void WFURLBuilder::setSettings(std::shared_ptr<WFSettings> settings) {
  wrenfeather::platform::MutexLock lock(mutex_);
  settings_ = std::move(settings);
}

namespace {

// Reads of the settings store; a missing store reads as absent values.
std::optional<std::string> storedKey(const std::shared_ptr<WFSettings>& settings) {
  return settings ? settings->appKey() : std::nullopt;
}
// The placeholder's parentheses are allowed in a path segment, so a missing key shows up in the
// path as "(null)" and the number of segments stays the same.
std::string keyText(const std::shared_ptr<WFSettings>& settings) {
  return storedKey(settings).value_or(kAbsentValue);
}
std::string trackingIdText(const std::shared_ptr<WFSettings>& settings) {
  return settings ? settings->trackingId() : std::string(kAbsentValue);
}

// Runs `build` with the table and settings, or yields empty text without a table.
template <typename Build>
std::string withCollaborators(const std::shared_ptr<WFURLs>& urls,
                              const std::shared_ptr<WFSettings>& settings, Build build) {
  // The table is checked here once, so the callbacks take it by reference. `settings` may still be
  // null, and each callback has to allow for that.
  if (!urls) return {};
  return build(*urls, settings);
}

}  // namespace

std::string WFURLBuilder::inboxStateURLWithTrackingId(const std::string& trackingId,
                                                      const std::string& stateHash) const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    std::optional<std::string> timezone, sid;
    if (settings) {
      // This value is encoded twice, here and again as a query value in buildURL, which also
      // encodes "%": "+0200" becomes "%2B0200" and is sent as "%252B0200".
      timezone = wf_encodeAllButAlphanumerics(settings->timezoneOffSetFromGMT());
      sid = settings->sessionId();
    }
    return buildURL(table.inboxUrl(), segments({keyText(settings), trackingId}) + "/rich/mailbox",
                    false,
                    {{"stateHash", stateHash},
                     {"timezone", timezone},
                     {"sid", sid},
                     {"platform", std::string("iOS")}});
  });
}

// The tracking id comes from the caller, as in inboxStateURLWithTrackingId; the other path methods
// read it from the settings store.
std::string WFURLBuilder::inboxMessageURLWithNotificationId(std::uint64_t notificationId,
                                                            const std::string& trackingId) const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    return buildURL(table.inboxUrl(),
                    segments({keyText(settings), trackingId}) + "/rich/mailbox/messages/" +
                        std::to_string(notificationId),
                    false);
  });
}

std::string WFURLBuilder::tagURLWithTagName(const std::string& tagName) const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    // Each outside value gets its own segments() call because fixed text stands between them. A
    // tag named "a/b" ends the path as "/tag/a%2Fb", still one segment.
    return buildURL(table.getTagUrl(),
                    "api/apps/" + segments({keyText(settings)}) + "/tracking/" +
                        segments({trackingIdText(settings)}) + "/tag/" + segments({tagName}),
                    false);
  });
}

std::string WFURLBuilder::updateTagURL() const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    return buildURL(table.setTagUrl(),
                    "api/apps/" + segments({keyText(settings)}) + "/tracking/" +
                        segments({trackingIdText(settings)}),
                    false);
  });
}

std::string WFURLBuilder::deleteAllTagsURL() const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    // The "*" is fixed text that takes the place of a tag name, resolved against the delete entry
    // and not the read or write one.
    return buildURL(table.deleteTagUrl(),
                    "api/apps/" + segments({keyText(settings)}) + "/tracking/" +
                        segments({trackingIdText(settings)}) + "/tag/*",
                    false);
  });
}

// The local pointer keeps the table alive between the null test and the call, even if another
// thread swaps it. The four methods below work the same way.
std::string WFURLBuilder::sessionStartURL() const {
  auto table = urls();
  return table ? table->sessionStartUrl() : std::string();
}

std::string WFURLBuilder::sessionEndURL() const {
  auto table = urls();
  return table ? table->sessionEndUrl() : std::string();
}

std::string WFURLBuilder::changeTrackingIdURL() const {
  auto table = urls();
  return table ? table->changeTrackingIdUrl() : std::string();
}

std::string WFURLBuilder::deviceRegistrationURL() const {
  auto table = urls();
  return table ? table->deviceRegistrationUrl() : std::string();
}

std::string WFURLBuilder::MDNURL() const {
  auto table = urls();
  return table ? table->mdnUrl() : std::string();
}

std::string WFURLBuilder::geoRegionsURLWithLocation(double latitude, double longitude,
                                                    long maxGeoRegions) const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    // For 52.5, 13.4 and 20 the query is "?latitude=52.5&longitude=13.4&max=20". The numbers
    // aren't range-checked here.
    return buildURL(table.geoRegionsUrl(),
                    segments({keyText(settings), trackingIdText(settings)}) + "/geo/regions", false,
                    {{"latitude", decimal(latitude)},
                     {"longitude", decimal(longitude)},
                     {"max", std::to_string(maxGeoRegions)}});
  });
}

namespace {

// The rows "<key>/<tid>/<suffix>" against one base entry of the table.
std::string keyTrackingIdURL(const std::shared_ptr<WFURLs>& urls,
                             const std::shared_ptr<WFSettings>& settings,
                             std::string (WFURLs::*entry)() const, const char* suffix) {
  return withCollaborators(urls, settings, [&](const WFURLs& table, const auto& settings) {
    // Calling through the member pointer is still a virtual call, so the table's own override
    // answers. `suffix` is added unencoded and must be fixed text starting with "/".
    return buildURL((table.*entry)(),
                    segments({keyText(settings), trackingIdText(settings)}) + suffix, false);
  });
}

}  // namespace

std::string WFURLBuilder::geoContentURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::geoContentUrl, "/geo");
}

// This method and the three after it share the beaconContentUrl entry, so changing that entry
// moves all four.
std::string WFURLBuilder::beaconSessionURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::beaconContentUrl, "/session/beacon");
}

std::string WFURLBuilder::beaconEntryURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::beaconContentUrl,
                          "/session/beacon/region/entry");
}

std::string WFURLBuilder::beaconExitURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::beaconContentUrl,
                          "/session/beacon/region/exit");
}

std::string WFURLBuilder::beaconContentURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::beaconContentUrl, "/ibeacon");
}

std::string WFURLBuilder::cancelPhashURL() const {
  return keyTrackingIdURL(urls(), settings(), &WFURLs::contentUrl, "/phash/cancel");
}

std::string WFURLBuilder::interstitialURLWithPlacement(const std::string& placementName) const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    return buildURL(table.interstitialUrl(),
                    segments({keyText(settings), trackingIdText(settings)}) + "/interstitial/" +
                        segments({placementName}),
                    false);
  });
}

std::string WFURLBuilder::configURL() const {
  return withCollaborators(urls(), settings(), [&](const WFURLs& table, const auto& settings) {
    std::optional<std::string> version, deviceId;
    if (settings) {
      version = settings->libraryVersion();
      deviceId = settings->deviceId();
    }
    // The leading "/" makes this an absolute path, which replaces any path of the base. Without
    // settings the key segment is "(null)", while the query keeps the bare names:
    // "?sdkVersion&trackingId&deviceId".
    return buildURL(
        table.configUrl(), "/config/application/ios/" + segments({keyText(settings)}), true,
        {{"sdkVersion", version},
         {"trackingId", settings ? std::optional(settings->trackingId()) : std::nullopt},
         {"deviceId", deviceId}});
  });
}

// The events URL is kept while the stored project key stays the same (whatever table is in use
// by then), so an event made before a key was stored does not fix a URL without a key for the
// whole process.
std::string WFURLBuilder::registerEventURL() const {
  auto table = urls();
  if (!table) return {};
  // Read before the slot is locked, so the settings store is never called under that lock. The key
  // is then compared under the lock, so a call returns a URL built for the key it read itself,
  // even if another thread has just stored one for a different key.
  const std::optional<std::string> key = storedKey(settings());
  EventsURLSlot& slot = eventsURLSlot();
  wrenfeather::platform::MutexLock lock(slot.mutex);
  if (!slot.built || slot.key != key) {
    slot.url = buildURL(table->eventsUrl(), "0.8/register_app_event", false, {{"app_key", key}});
    slot.key = key;
    slot.built = true;
  }
  // The copy is made before the lock is released, so another thread can't change the text halfway
  // through.
  return slot.url;
}
