// The URL builder with arbitrary project key, tracking id, tag, placement and inbox values: no
// value can change the scheme, the host, the path prefix or the query items of a request; each
// value fills exactly its own path segment and decodes back to itself.

#include <fuzzer/FuzzedDataProvider.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/URLs/WFURLs.h"
#include "Core/Settings/WFSettings.h"
#include "FuzzSupport.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"

namespace {

// The path part gives the builder something to lose: the expected paths below start with "prefix",
// so a join that drops or doubles it aborts.
constexpr const char* kBase = "https://fuzz.example/prefix/";

// Fixed answers, so whatever varies in a built URL comes from the values given to the builder or
// kept in the settings.
class FuzzURLs final : public WFURLs {
 public:
  std::string deviceRegistrationUrl() const override { return "https://fuzz.example/v1/device"; }
  std::string mdnUrl() const override { return "https://fuzz.example/message/analytics"; }
  std::string getTagUrl() const override { return kBase; }
  std::string deleteTagUrl() const override { return kBase; }
  std::string setTagUrl() const override { return kBase; }
  std::string geoRegionsUrl() const override { return kBase; }
  std::string geoContentUrl() const override { return kBase; }
  std::string beaconContentUrl() const override { return kBase; }
  std::string interstitialUrl() const override { return kBase; }
  std::string contentUrl() const override { return kBase; }
  std::string inboxUrl() const override { return kBase; }
  std::string configUrl() const override { return kBase; }
  std::string eventsUrl() const override { return kBase; }
  std::string sessionStartUrl() const override { return "https://fuzz.example/0.8/session"; }
  std::string sessionEndUrl() const override { return "https://fuzz.example/0.8/session/end"; }
  std::string changeTrackingIdUrl() const override {
    return "https://fuzz.example/0.8/session/tracking_id";
  }
};

// An absent part and an empty one both come back as "", so a caller that must tell them apart
// looks at `first` itself, as expectURL does for the query and the fragment.
std::string range(const UriTextRangeA& r) {
  return r.first ? std::string(r.first, r.afterLast) : std::string();
}

// Parses `url` and checks that it stays on the base's scheme and host, that its path is exactly
// `segments` (each segment percent-decoded, so a value fills its own segment and nothing else),
// and that its query carries exactly the item names `queryNames`, in order.
void expectURL(const std::string& url, const std::vector<std::string>& segments,
               const std::vector<std::string>& queryNames) {
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriA(&uri, url.c_str(), &errorPos) != URI_SUCCESS) std::abort();
  // Everything is copied out before uriFreeUriMembersA, which releases the list of path segments.
  const std::string scheme = range(uri.scheme);
  const std::string host = range(uri.hostText);
  const std::string port = range(uri.portText);
  const std::string userInfo = range(uri.userInfo);
  const bool hasFragment = uri.fragment.first != nullptr;
  std::vector<std::string> path;
  for (auto* s = uri.pathHead; s; s = s->next) path.push_back(range(s->text));
  const std::string query = range(uri.query);
  const bool hasQuery = uri.query.first != nullptr;
  uriFreeUriMembersA(&uri);

  // The parser was given a C string and stops at a NUL, so whatever followed one would have gone
  // unchecked.
  if (url.find('\0') != std::string::npos) std::abort();
  if (scheme != "https" || host != "fuzz.example" || !port.empty() || !userInfo.empty() ||
      hasFragment) {
    std::abort();
  }
  // The count goes first, as the loop indexes both lists together. A raw slash shows up here: the
  // tag "a/b" must arrive as the one segment "a%2Fb", not as two.
  if (path.size() != segments.size()) std::abort();
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Comparing after decoding leaves the builder free in what it escapes, "*" or "%2A" alike, but
    // a malformed escape aborts.
    const auto decoded = fuzz::percentDecode(path[i]);
    if (!decoded || *decoded != segments[i]) std::abort();
  }

  std::vector<std::string> names;
  // A bare "?" yields one item with an empty name, which differs from an expected empty list.
  if (hasQuery) {
    std::size_t start = 0;
    for (;;) {
      // For "a=1&b=2" the first pass takes "a=1" and moves `start` to 4; the second finds no "&",
      // takes the rest and ends. An item without "=" counts whole as a name.
      const std::size_t amp = query.find('&', start);
      const std::string item = query.substr(start, amp == std::string::npos ? amp : amp - start);
      names.push_back(item.substr(0, item.find('=')));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  // A raw "&" inside a value would add a name; a repeated or swapped name differs too.
  if (names != queryNames) std::abort();
}

// The decoded value of query item `name` in `url`.
std::string queryValue(const std::string& url, const std::string& name) {
  // The "=" keeps a name from matching a longer one that begins with it.
  const std::string marker = name + "=";
  std::size_t at = url.find('?');
  while (at != std::string::npos) {
    // Steps past the "?" or "&", so the marker is compared only at the start of an item.
    ++at;
    if (url.compare(at, marker.size(), marker) == 0) {
      // In "h?a=1&b=2" the item "a" starts at 2 and ends at 5, so 5 - 2 - 2 leaves one character,
      // "1". The last item has no "&" after it and runs to the end.
      const std::size_t end = url.find('&', at);
      const auto decoded = fuzz::percentDecode(url.substr(
          at + marker.size(), end == std::string::npos ? end : end - at - marker.size()));
      if (!decoded) std::abort();
      return *decoded;
    }
    at = url.find('&', at);
  }
  // Reached when no item has that name.
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs for the first input only, ahead of the first settings store.
  static const bool once = [] {
    fuzz::quietLogs();
    wrenfeather::platform::FileSystem::setShared(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::nullopt));
    return true;
  }();
  (void)once;

  // Values are cut from the input in the order of the calls below, so moving one changes what a
  // saved input means. When the bytes run out the strings are empty, and every check still runs.
  FuzzedDataProvider input(data, size);
  auto settings = std::make_shared<WFSettings>();
  settings->setAppKey(input.ConsumeRandomLengthString(64));
  settings->setTrackingId(input.ConsumeRandomLengthString(64));
  // What the store kept: text with a NUL byte is refused, and the URLs then carry the absent key
  // and a fresh tracking id.
  const std::string key = settings->appKey().value_or("(null)");
  const std::string tid = settings->trackingId();
  // This and the next three strings go to the builder as they are, NUL bytes included, without
  // passing through the settings store.
  const std::string tag = input.ConsumeRandomLengthString(64);
  const std::string placement = input.ConsumeRandomLengthString(64);
  const std::string inboxTrackingId = input.ConsumeRandomLengthString(64);
  const std::string stateHash = input.ConsumeRandomLengthString(64);
  const std::uint64_t messageId = input.ConsumeIntegral<std::uint64_t>();
  // The provider draws between the lowest and the highest finite double, so NaN and infinity do
  // not occur.
  const double latitude = input.ConsumeFloatingPoint<double>();
  const double longitude = input.ConsumeFloatingPoint<double>();
  const long maxRegions = input.ConsumeIntegral<long>();

  WFURLBuilder builder(std::make_shared<FuzzURLs>(), settings);
  const std::string p = "prefix";
  expectURL(builder.tagURLWithTagName(tag), {p, "api", "apps", key, "tracking", tid, "tag", tag},
            {});
  expectURL(builder.updateTagURL(), {p, "api", "apps", key, "tracking", tid}, {});
  expectURL(builder.deleteAllTagsURL(), {p, "api", "apps", key, "tracking", tid, "tag", "*"}, {});
  expectURL(builder.interstitialURLWithPlacement(placement),
            {p, key, tid, "interstitial", placement}, {});
  expectURL(builder.cancelPhashURL(), {p, key, tid, "phash", "cancel"}, {});
  expectURL(builder.geoContentURL(), {p, key, tid, "geo"}, {});
  expectURL(builder.beaconSessionURL(), {p, key, tid, "session", "beacon"}, {});
  expectURL(builder.beaconEntryURL(), {p, key, tid, "session", "beacon", "region", "entry"}, {});
  expectURL(builder.beaconExitURL(), {p, key, tid, "session", "beacon", "region", "exit"}, {});
  expectURL(builder.beaconContentURL(), {p, key, tid, "ibeacon"}, {});
  // Only the item names are compared here, not the numbers they carry.
  expectURL(builder.geoRegionsURLWithLocation(latitude, longitude, maxRegions),
            {p, key, tid, "geo", "regions"}, {"latitude", "longitude", "max"});
  // The path must carry the tracking id passed in, not the stored one.
  const std::string inbox = builder.inboxStateURLWithTrackingId(inboxTrackingId, stateHash);
  expectURL(inbox, {p, key, inboxTrackingId, "rich", "mailbox"},
            {"stateHash", "timezone", "sid", "platform"});
  if (queryValue(inbox, "stateHash") != stateHash) std::abort();
  // The whole unsigned range must print in decimal: 2^63 is 9223372036854775808, without a minus
  // sign.
  expectURL(builder.inboxMessageURLWithNotificationId(messageId, inboxTrackingId),
            {p, key, inboxTrackingId, "rich", "mailbox", "messages", std::to_string(messageId)},
            {});
  // The events URL keeps the first key of the process: only its shape is checked.
  const std::string events = builder.registerEventURL();
  expectURL(events, {p, "0.8", "register_app_event"}, {"app_key"});
  // Unlike the other URLs checked here, this path starts at the root of the host: "prefix" is gone
  // although configUrl() returns kBase.
  const std::string config = builder.configURL();
  expectURL(config, {"config", "application", "ios", key},
            {"sdkVersion", "trackingId", "deviceId"});
  if (queryValue(config, "trackingId") != tid) std::abort();
  return 0;
}
