/*
 * Checks the request URLs that WFURLBuilder makes by resolving relative paths against a table of
 * base URLs and filling in keys and ids from the settings store. A test table gives the bases
 * different hosts and an optional path prefix, so a wrong base or a lost prefix changes the
 * result. One list of cases covers most of the URLs under both kinds of base; further tests cover
 * escaping, time zone signs, large ids and changes to the store. The events URL is tested apart
 * because its cached value is shared between builders. The last test looks at the production table
 * itself, without a builder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/URLs/WFURLsProduction.h"
#include "Core/Settings/WFSettings.h"
#include "PlatformFixture.h"

namespace {

// A table whose every entry names its own host, so a URL built from the wrong entry shows. Bases
// carry `prefix` as their path.
class DistinctHostURLs : public WFURLs {
 public:
  // An empty prefix leaves the bases as bare hosts; "/prefix/" gives them a path. A prefix should
  // end in "/", or resolution would drop its last segment.
  explicit DistinctHostURLs(std::string prefix) : prefix_(std::move(prefix)) {}

  // This entry, the message analytics one and the three session ones are complete URLs used as
  // they are, so the prefix does not touch them.
  std::string deviceRegistrationUrl() const override { return "https://device.test/v1/device"; }
  std::string mdnUrl() const override { return "https://mdn.test/message/analytics"; }
  std::string getTagUrl() const override { return base("gettag"); }
  std::string deleteTagUrl() const override { return base("deletetag"); }
  std::string setTagUrl() const override { return base("settag"); }
  std::string geoRegionsUrl() const override { return base("georegions"); }
  std::string geoContentUrl() const override { return base("geocontent"); }
  std::string beaconContentUrl() const override { return base("beacon"); }
  std::string interstitialUrl() const override { return base("interstitial"); }
  std::string contentUrl() const override { return base("content"); }
  std::string inboxUrl() const override { return base("inbox"); }
  std::string configUrl() const override { return base("config"); }
  std::string eventsUrl() const override { return base("events"); }
  std::string sessionStartUrl() const override { return "https://session.test/0.8/session"; }
  std::string sessionEndUrl() const override { return "https://session.test/0.8/session/end"; }
  std::string changeTrackingIdUrl() const override {
    return "https://session.test/0.8/session/tracking_id";
  }

  // Where a relative path lands on the named base.
  std::string root(const std::string& host) const {
    return prefix_.empty() ? base(host) + "/" : base(host);
  }

 private:
  std::string base(const std::string& host) const { return "https://" + host + ".test" + prefix_; }
  std::string prefix_;
};

// Stores short, recognizable values for the project key, tracking id and session id, so an
// expected URL shows which value belongs in which place.
class URLBuilderTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    settings_ = std::make_shared<WFSettings>();
    settings_->setAppKey(std::string("KEY"));
    settings_->setTrackingId(std::string("TID"));
    settings_->setSessionId(std::string("SID"));
    // One hour east of UTC, the "+60" that the inbox URL carries in encoded form.
    device()->setTimeZoneOffsetSeconds(3600);
    useTable("");
  }

  // Replaces the table and the builder together, because expected URLs are computed from `urls_`
  // and must come from the table the builder uses. The settings store is kept, along with any
  // values a test has put there.
  void useTable(const std::string& prefix) {
    urls_ = std::make_shared<DistinctHostURLs>(prefix);
    builder_ = std::make_shared<WFURLBuilder>(urls_, settings_);
  }

  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<DistinctHostURLs> urls_;
  std::shared_ptr<WFURLBuilder> builder_;
};

// Holds functions rather than finished strings, so that one case can be run against several tables
// and with a device id known only at run time.
struct URLCase {
  const char* name;
  std::function<std::string(const WFURLBuilder&)> build;
  // The expected URL, given the table and the stored device id.
  std::function<std::string(const DistinctHostURLs&, const std::string& deviceId)> expected;
};

// Lists the cases shared by both prefixes. They assume the key, ids and time zone that the fixture
// stores.
std::vector<URLCase> everyURL() {
  using B = const WFURLBuilder&;
  using U = const DistinctHostURLs&;
  using D = const std::string&;
  // Cases that take a tracking id pass "ARG", which differs from the stored "TID", so using the
  // wrong one would show. A space in a tag or placement becomes %20, while the "*" that stands for
  // all tags remains a plain character.
  return {
      {"inboxState", [](B b) { return b.inboxStateURLWithTrackingId("ARG", "HASH"); },
       [](U u, D) {
         // The time zone value is "+60" encoded twice: "+" becomes "%2B", and its percent sign
         // then becomes "%25", giving "%252B60".
         return u.root("inbox") +
                "KEY/ARG/rich/mailbox?stateHash=HASH&timezone=%252B60&sid=SID&platform=iOS";
       }},
      {"inboxMessage", [](B b) { return b.inboxMessageURLWithNotificationId(42, "ARG"); },
       [](U u, D) { return u.root("inbox") + "KEY/ARG/rich/mailbox/messages/42"; }},
      {"tag", [](B b) { return b.tagURLWithTagName("my tag"); },
       [](U u, D) { return u.root("gettag") + "api/apps/KEY/tracking/TID/tag/my%20tag"; }},
      {"updateTag", [](B b) { return b.updateTagURL(); },
       [](U u, D) { return u.root("settag") + "api/apps/KEY/tracking/TID"; }},
      {"deleteAllTags", [](B b) { return b.deleteAllTagsURL(); },
       [](U u, D) { return u.root("deletetag") + "api/apps/KEY/tracking/TID/tag/*"; }},
      {"sessionStart", [](B b) { return b.sessionStartURL(); },
       [](U, D) { return "https://session.test/0.8/session"; }},
      {"sessionEnd", [](B b) { return b.sessionEndURL(); },
       [](U, D) { return "https://session.test/0.8/session/end"; }},
      {"changeTrackingId", [](B b) { return b.changeTrackingIdURL(); },
       [](U, D) { return "https://session.test/0.8/session/tracking_id"; }},
      {"geoRegions", [](B b) { return b.geoRegionsURLWithLocation(51.5072, -0.1276, 20); },
       [](U u, D) {
         // Coordinates are written in plain decimal with no digits added or lost, and the minus
         // sign is kept as it is.
         return u.root("georegions") +
                "KEY/TID/geo/regions?latitude=51.5072&longitude=-0.1276&max=20";
       }},
      {"geoContent", [](B b) { return b.geoContentURL(); },
       [](U u, D) { return u.root("geocontent") + "KEY/TID/geo"; }},
      {"beaconSession", [](B b) { return b.beaconSessionURL(); },
       [](U u, D) { return u.root("beacon") + "KEY/TID/session/beacon"; }},
      {"beaconEntry", [](B b) { return b.beaconEntryURL(); },
       [](U u, D) { return u.root("beacon") + "KEY/TID/session/beacon/region/entry"; }},
      {"beaconExit", [](B b) { return b.beaconExitURL(); },
       [](U u, D) { return u.root("beacon") + "KEY/TID/session/beacon/region/exit"; }},
      {"beaconContent", [](B b) { return b.beaconContentURL(); },
       [](U u, D) { return u.root("beacon") + "KEY/TID/ibeacon"; }},
      {"deviceRegistration", [](B b) { return b.deviceRegistrationURL(); },
       [](U, D) { return "https://device.test/v1/device"; }},
      {"MDN", [](B b) { return b.MDNURL(); },
       [](U, D) { return "https://mdn.test/message/analytics"; }},
      {"interstitial", [](B b) { return b.interstitialURLWithPlacement("App Open"); },
       [](U u, D) { return u.root("interstitial") + "KEY/TID/interstitial/App%20Open"; }},
      {"cancelPhash", [](B b) { return b.cancelPhashURL(); },
       [](U u, D) { return u.root("content") + "KEY/TID/phash/cancel"; }},
      // The absolute configuration path replaces any prefix of its base.
      {"config", [](B b) { return b.configURL(); },
       [](U, D deviceId) {
         return "https://config.test/config/application/ios/KEY?sdkVersion=2.0.1&trackingId=TID"
                "&deviceId=" +
                deviceId;
       }},
  };
}

// Runs the whole list twice, since a path joined correctly to a bare host can still go wrong under
// a base that has its own path.
TEST_F(URLBuilderTest, BuildsEveryURLForBasesWithAndWithoutAPathPrefix) {
  for (const char* prefix : {"", "/prefix/"}) {
    useTable(prefix);
    for (const URLCase& c : everyURL()) {
      // The trace names both the case and the prefix, as the same case runs once for each.
      SCOPED_TRACE(std::string(c.name) + " prefix '" + prefix + "'");
      // The device id is read from the store the builder uses, so the expected configuration URL
      // holds the same id.
      EXPECT_EQ(c.build(*builder_), c.expected(*urls_, settings_->deviceId()));
    }
  }
}

TEST_F(URLBuilderTest, ABaseWithoutATrailingSlashLosesItsLastSegment) {
  // Reference resolution keeps a base's path only up to its last "/".
  struct NoSlash : DistinctHostURLs {
    // Passes an empty prefix and overrides a single entry, so the other bases stay bare hosts.
    NoSlash() : DistinctHostURLs("") {}
    std::string geoContentUrl() const override { return "https://geocontent.test/a/last"; }
  };
  // Only the builder is replaced; `urls_` still holds the fixture's table, so the expected URL is
  // written out in full.
  builder_ = std::make_shared<WFURLBuilder>(std::make_shared<NoSlash>(), settings_);
  // In "/a/last" the text after the final slash is dropped, and "KEY/TID/geo" is joined to "/a/".
  EXPECT_EQ(builder_->geoContentURL(), "https://geocontent.test/a/KEY/TID/geo");
}

// The builder was made before this change, so it has to read the tracking id from the store when
// it builds a URL.
TEST_F(URLBuilderTest, ApplicationChangesOfTheTrackingIdAreUsedByTheNextURL) {
  settings_->setTrackingId(std::string("NEW"));
  EXPECT_EQ(builder_->geoContentURL(), "https://geocontent.test/KEY/NEW/geo");
  // The inbox message URL takes its tracking id from the argument, so the new stored value must
  // not appear in it.
  EXPECT_EQ(builder_->inboxMessageURLWithNotificationId(1, "ARG"),
            "https://inbox.test/KEY/ARG/rich/mailbox/messages/1");
}

// Outside text inserted into a URL stays inside its own path segment or query value.
TEST_F(URLBuilderTest, InsertedValuesCannotRetargetTheRequest) {
  struct Case {
    const char* name;
    // These two are written to the store before the URL is built; the tag, placement and hash rows
    // pass their text as an argument instead.
    const char* key;
    const char* trackingId;
    std::function<std::string(const WFURLBuilder&)> build;
    const char* expected;
  };
  // A segment that is exactly "." or ".." has its dots encoded, since resolution would otherwise
  // remove it and climb the path. In "../../admin" encoding the slashes is enough: the text
  // becomes one segment that is no longer a dot segment. A colon stays as it is, yet "a:b" at the
  // start of a relative reference must not be read as a scheme. In queries "&", "=", "+" and "#"
  // are encoded, so "K&x=1+2#f" remains a single value.
  const std::vector<Case> cases = {
      {"slash in tag name", "KEY", "TID", [](auto& b) { return b.tagURLWithTagName("a/b"); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/a%2Fb"},
      {"dot-dot tag name", "KEY", "TID", [](auto& b) { return b.tagURLWithTagName(".."); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/%2E%2E"},
      {"dot tag name", "KEY", "TID", [](auto& b) { return b.tagURLWithTagName("."); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/%2E"},
      {"query and fragment marks", "KEY", "TID",
       [](auto& b) { return b.tagURLWithTagName("x?y#z%"); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/x%3Fy%23z%25"},
      {"non-ASCII tag name", "KEY", "TID",
       [](auto& b) { return b.tagURLWithTagName("caf\xC3\xA9"); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/caf%C3%A9"},
      {"empty tag name", "KEY", "TID", [](auto& b) { return b.tagURLWithTagName(""); },
       "https://gettag.test/api/apps/KEY/tracking/TID/tag/"},
      {"climbing placement", "KEY", "TID",
       [](auto& b) { return b.interstitialURLWithPlacement("../../admin"); },
       "https://interstitial.test/KEY/TID/interstitial/..%2F..%2Fadmin"},
      {"dot-dot project key", "..", "TID", [](auto& b) { return b.geoContentURL(); },
       "https://geocontent.test/%2E%2E/TID/geo"},
      {"slash in project key", "../other", "TID", [](auto& b) { return b.geoContentURL(); },
       "https://geocontent.test/..%2Fother/TID/geo"},
      {"empty project key", "", "TID", [](auto& b) { return b.geoContentURL(); },
       "https://geocontent.test//TID/geo"},
      {"slash in tracking id", "KEY", "a/b", [](auto& b) { return b.cancelPhashURL(); },
       "https://content.test/KEY/a%2Fb/phash/cancel"},
      {"colon in the first segment", "a:b", "TID", [](auto& b) { return b.beaconContentURL(); },
       "https://beacon.test/a:b/TID/ibeacon"},
      {"parameters in the project key", "K&x=1+2#f", "TID",
       [](auto& b) { return b.registerEventURL(); },
       "https://events.test/0.8/register_app_event?app_key=K%26x%3D1%2B2%23f"},
      {"parameters in the state hash", "KEY", "TID",
       [](auto& b) { return b.inboxStateURLWithTrackingId("T", "h&sid=evil"); },
       "https://inbox.test/KEY/T/rich/mailbox?stateHash=h%26sid%3Devil&timezone=%252B60&sid=SID"
       "&platform=iOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder shares this store, so it needs no rebuilding between rows. Every row sets both
    // values, and nothing carries over from the row before.
    settings_->setAppKey(std::string(c.key));
    settings_->setTrackingId(std::string(c.trackingId));
    EXPECT_EQ(c.build(*builder_), c.expected);
  }
}

// A prefix makes mistakes visible that a bare host hides: a climbing segment or a leading slash
// would remove "/prefix/" from the result.
TEST_F(URLBuilderTest, OddValuesStayInTheirSegmentsUnderABasePrefix) {
  useTable("/prefix/");
  settings_->setAppKey(std::string(".."));
  // Left unencoded, ".." would cancel the prefix and give "/TID/geo".
  EXPECT_EQ(builder_->geoContentURL(), "https://geocontent.test/prefix/%2E%2E/TID/geo");
  // Empty values keep their own (empty) segments.
  settings_->setAppKey(std::string(""));
  // With an empty first segment the relative path would begin with "/" and, resolved as an
  // absolute path, replace the prefix. The double slash in the result shows that both the prefix
  // and the empty segment are kept.
  EXPECT_EQ(builder_->geoContentURL(), "https://geocontent.test/prefix//TID/geo");
  settings_->setTrackingId(std::string(""));
  // Two empty segments in a row would make a plain relative reference start with "//", which URL
  // resolution reads as a new host, here "interstitial". The expected URL keeps the original host
  // and all three slashes.
  EXPECT_EQ(builder_->interstitialURLWithPlacement(""),
            "https://interstitial.test/prefix///interstitial/");
}

// The sign is encoded once as part of the value and once more with the query, so one round of
// decoding still leaves "%2B" or "%2D".
TEST_F(URLBuilderTest, InboxTimeZoneSignIsEncodedTwice) {
  // Offsets are cut to whole minutes: 30 seconds gives 0, and -1800 gives -30. Zero takes the
  // minus sign, so both 0 and 30 seconds end as "%252D0", which is "-0" before encoding.
  const struct {
    long offsetSeconds;
    const char* value;
  } cases[] = {{0, "%252D0"},        {30, "%252D0"},      {3600, "%252B60"},
               {-18000, "%252D300"}, {19800, "%252B330"}, {-1800, "%252D30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offsetSeconds);
    // Changed with the same builder in place, so the offset must be read for each URL.
    device()->setTimeZoneOffsetSeconds(c.offsetSeconds);
    EXPECT_EQ(builder_->inboxStateURLWithTrackingId("T", "H"),
              std::string("https://inbox.test/KEY/T/rich/mailbox?stateHash=H&timezone=") + c.value +
                  "&sid=SID&platform=iOS");
  }
}

TEST_F(URLBuilderTest, LargestMessageIdIsWrittenInFullDecimal) {
  // The largest unsigned 64-bit value is 2^64 - 1. Passing it through a signed type would print
  // -1, and through a double would lose its last digits.
  EXPECT_EQ(
      builder_->inboxMessageURLWithNotificationId(std::numeric_limits<std::uint64_t>::max(), "T"),
      "https://inbox.test/KEY/T/rich/mailbox/messages/18446744073709551615");
}

// Not in the table above: the events URL is one process-wide slot, kept across tables.
TEST_F(URLBuilderTest, EventsURLFollowsTheStoredProjectKey) {
  useTable("/prefix/");
  // Without a project key the parameter keeps its name but has no "=" and no value, which differs
  // from an empty value.
  settings_->setAppKey(std::nullopt);
  EXPECT_EQ(builder_->registerEventURL(),
            "https://events.test/prefix/0.8/register_app_event?app_key");
  settings_->setAppKey(std::string("K1"));
  // Storing "K1" makes the URL kept for the missing key out of date, so this call has to build a
  // new one.
  const std::string first = builder_->registerEventURL();
  EXPECT_EQ(first, "https://events.test/prefix/0.8/register_app_event?app_key=K1");
  // Every builder shares the cached URL while the key stays, whatever its table.
  WFURLBuilder other(std::make_shared<DistinctHostURLs>(""), settings_);
  // This builder's own table has no prefix, yet it returns the URL with "/prefix/" because the key
  // has not changed since the first builder filled the slot.
  EXPECT_EQ(other.registerEventURL(), first);
  settings_->setAppKey(std::string("K2"));
  // The new key forces a rebuild from the table of whichever builder asks, and so the prefix is
  // gone. Callers with different tables can therefore affect each other's events URL.
  EXPECT_EQ(other.registerEventURL(), "https://events.test/0.8/register_app_event?app_key=K2");
}

// Sixteen entries on fourteen hosts leave two repeats, which fits three session URLs on one host.
// An entry pointed at another entry's host by mistake would lower the count.
TEST_F(URLBuilderTest, ProductionTableUsesHttpsAndFourteenHosts) {
  WFURLsProduction production;
  const std::vector<std::string> entries = {production.deviceRegistrationUrl(),
                                            production.mdnUrl(),
                                            production.getTagUrl(),
                                            production.deleteTagUrl(),
                                            production.setTagUrl(),
                                            production.geoRegionsUrl(),
                                            production.geoContentUrl(),
                                            production.beaconContentUrl(),
                                            production.interstitialUrl(),
                                            production.contentUrl(),
                                            production.inboxUrl(),
                                            production.configUrl(),
                                            production.eventsUrl(),
                                            production.sessionStartUrl(),
                                            production.sessionEndUrl(),
                                            production.changeTrackingIdUrl()};
  std::set<std::string> hosts;
  std::vector<std::string> paths;
  for (const std::string& url : entries) {
    // A search limited to position 0 tests for a prefix. ASSERT stops the test on failure, because
    // the steps below cut at a fixed offset that relies on this prefix.
    ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
    const size_t slash = url.find('/', 8);
    hosts.insert(url.substr(8, slash == std::string::npos ? std::string::npos : slash - 8));
    // The slash itself is kept, so a base ending in "/" would be recorded as "/" and could be told
    // from one with no path.
    paths.push_back(slash == std::string::npos ? "" : url.substr(slash));
  }
  EXPECT_EQ(hosts.size(), 14u);
  // Compared by position, so this list must keep the order of `entries`; adding or moving an entry
  // there means changing it here too.
  const std::vector<std::string> expectedPaths = {"/v1/device",
                                                  "/message/analytics",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "/0.8/session",
                                                  "/0.8/session/end",
                                                  "/0.8/session/tracking_id"};
  EXPECT_EQ(paths, expectedPaths);
}

}  // namespace
