/*
 * Checks the JSON bodies built from three sources: values in the settings store, values of the
 * device, and entries given by the caller. Tables of cases change the store or the options, ask a
 * builder for a body and compare it with exact key sets, with the store's own getters, or with a
 * second way of producing the same result. The fixture's builder and its store are shared by a
 * whole test, so a change made through the store must show in the builder's next answer. Later
 * tests compare that long-lived builder with a newly made one, at last while several threads read
 * and the store changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/FileSystem.h"
#include "PlatformFixture.h"

using nlohmann::json;

namespace {

// Collects top-level keys only: {"device": {"type": "x"}} gives just "device". The set drops
// order, so comparing two of them checks which keys exist and not how they are arranged.
std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

class PayloadBuilderTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Two languages are set so that the expected "en-GB" shows that the first one is taken.
    device()->setPreferredLanguages({"en-GB", "fr-FR"});
    // 3600 seconds are 60 minutes, which expectedDeviceData() writes as "+60".
    device()->setTimeZoneOffsetSeconds(3600);
    // The test and the builder hold the same store, so what a test sets through settings_ is what
    // builder_ reads.
    settings_ = std::make_shared<WFSettings>();
    builder_ =
        std::make_unique<WFPayloadBuilder>(wrenfeather::platform::Device::current(), settings_);
  }

  // Language and time zone are fixed texts that match SetUp(), so this only holds until a test
  // changes those two on the device. Name, version and machine are read from the device at the
  // call.
  json expectedDeviceData() {
    return {{"language", "en-GB"},
            {"platform", "iOS"},
            {"os_name", device()->systemName()},
            {"os_version", device()->systemVersion()},
            {"manufacturer", "Apple"},
            {"type", device()->machine()},
            {"timezone", "+60"}};
  }

  std::shared_ptr<WFSettings> settings_;
  std::unique_ptr<WFPayloadBuilder> builder_;
};

// Basic-data keys whose values the store makes; checked against the store wherever they appear.
void expectStoreValues(const json& body, WFSettings& settings) {
  // A key missing from the body is skipped here, because the key sets are compared elsewhere. A
  // key that is present while the store has no value fails, as the body's value is then compared
  // with "<absent>".
  auto check = [&](const char* key, const std::optional<std::string>& value) {
    if (body.contains(key)) {
      EXPECT_EQ(body.at(key), value.value_or("<absent>")) << key;
    }
  };
  check("lv", settings.libraryVersion());
  check("acit", settings.appCleanInstallTime());
  check("device_id", settings.deviceId());
  check("sid", settings.sessionId());
  // Both spellings are checked against one store value; a body is expected to hold the one its
  // separator selects, and the other is skipped.
  check("trackingid", settings.trackingId());
  check("tracking_id", settings.trackingId());
}

TEST_F(PayloadBuilderTest, BodiesHoldTheChosenBlocksInMergeOrder) {
  // The two sets differ in two names only: appkey and trackingid against app_key and tracking_id.
  // The other five keys are spelled alike in both.
  const std::set<std::string> basicPlain = {"lv",     "acit",       "device_id", "sid",
                                            "appkey", "trackingid", "phash"};
  const std::set<std::string> basicUnderscore = {"lv",      "acit",        "device_id", "sid",
                                                 "app_key", "tracking_id", "phash"};
  // Both helpers take the set by value and return the changed copy, so the base sets stay whole
  // for the other rows. For example, without(basicPlain, "appkey") gives six keys while basicPlain
  // keeps seven.
  auto with = [](std::set<std::string> keys, std::initializer_list<std::string> more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  auto without = [](std::set<std::string> keys, const std::string& gone) {
    keys.erase(gone);
    return keys;
  };
  // An empty `stored` is skipped by the loop, while an empty `options` is handed to the builder as
  // it is, which is how the row without a callback works. `keys` must match exactly; `values` may
  // name just some of the entries.
  struct Case {
    const char* name;
    std::function<void(WFSettings&)> stored;
    std::function<void(WFPayloadOptions&)> options;
    std::set<std::string> keys;  // exactly the body's top-level keys
    json values;                 // entries the body must hold as given
  };
  // The first row's lambda captures this by reference, so it has to outlive the table.
  const json callerBody = {{"event", "opened"}, {"count", 3}};
  // Missing values show in two ways: without a stored phash the phash key is still expected, while
  // without a project key its key is left out.
  const std::vector<Case> cases = {
      {"defaults hold only the caller's entries",
       nullptr,
       [&](WFPayloadOptions& o) { o.setBody(callerBody); },
       {"event", "count"},
       callerBody},
      {"defaults without a body are empty", nullptr, [](WFPayloadOptions&) {}, {}, json::object()},
      {"no callback is an empty body", nullptr, nullptr, {}, json::object()},
      {"basic data, plain keys, no stored phash",
       [](WFSettings& s) { s.setAppKey("project"); },
       [](WFPayloadOptions& o) { o.setIncludeBasicData(true); },
       basicPlain,
       {{"appkey", "project"}, {"phash", ""}, {"lv", "2.0.1"}}},
      {"basic data, underscore keys, previous id and phash stored",
       [](WFSettings& s) {
         s.setAppKey("project");
         s.setPhash("stored-phash");
         // A stored previous id adds an eighth key to the seven; the rows that store none expect
         // no such key.
         s.setPrevTrackingId("@WF@OLD");
       },
       [](WFPayloadOptions& o) {
         o.setIncludeBasicData(true);
         o.setBasicDataSeparator(WFBasicDataSeparatorUnderscore);
       },
       with(basicUnderscore, {"prev_tracking_id"}),
       {{"app_key", "project"}, {"phash", "stored-phash"}, {"prev_tracking_id", "@WF@OLD"}}},
      {"separator 2 selects the underscore keys",
       [](WFSettings& s) { s.setAppKey("project"); },
       [](WFPayloadOptions& o) {
         o.setIncludeBasicData(true);
         o.setBasicDataSeparator(2);
       },
       basicUnderscore,
       {{"app_key", "project"}}},
      {"no project key leaves its key out", nullptr,
       [](WFPayloadOptions& o) { o.setIncludeBasicData(true); }, without(basicPlain, "appkey"),
       json::object()},
      {"a wrapper library shows in the version",
       [](WFSettings& s) {
         // Name and version are joined to the library version with hyphens: "2.0.1", "Bridge" and
         // "3.4" give "2.0.1-Bridge-3.4".
         s.setContainerName("Bridge");
         s.setContainerVersion("3.4");
       },
       [](WFPayloadOptions& o) { o.setIncludeBasicData(true); },
       without(basicPlain, "appkey"),
       {{"lv", "2.0.1-Bridge-3.4"}}},
      {"the caller's phash wins over the stored one",
       [](WFSettings& s) { s.setPhash("stored-phash"); },
       [](WFPayloadOptions& o) {
         o.setIncludeBasicData(true);
         // phash is already one of the basic keys, so the caller's entry changes a value and the
         // key set stays the same.
         o.setBody(json{{"phash", "event-phash"}});
       },
       without(basicPlain, "appkey"),
       {{"phash", "event-phash"}}},
      {"device data under device",
       nullptr,
       [](WFPayloadOptions& o) {
         // No values are listed for this row, so the nested check in the loop compares the whole
         // block with expectedDeviceData().
         o.setIncludeDeviceData(true);
         o.setDeviceDataKey(WFDeviceDataKeyDevice);
       },
       {"device"},
       json::object()},
      {"device data under deviceData with basic data", [](WFSettings& s) { s.setAppKey("k"); },
       [](WFPayloadOptions& o) {
         o.setIncludeBasicData(true);
         o.setIncludeDeviceData(true);
         o.setDeviceDataKey(WFDeviceDataKeyDeviceData);
       },
       with(basicPlain, {"deviceData"}), json::object()},
      {"device-data key 2 adds no device data",
       nullptr,
       [](WFPayloadOptions& o) {
         o.setIncludeDeviceData(true);
         // The flag alone is not enough: with this key number there is no name to put the block
         // under, and the body stays empty.
         o.setDeviceDataKey(2);
       },
       {},
       json::object()},
      {"the caller's device entry replaces the device data",
       nullptr,
       [](WFPayloadOptions& o) {
         o.setIncludeDeviceData(true);
         // No device-data key is chosen, so the default one applies. Listing "device" among the
         // row's values also keeps the nested check from expecting device data there.
         o.setBody(json{{"device", "own"}});
       },
       {"device"},
       {{"device", "own"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<WFSettings>();
    // Clears what the rows' five setters write, so a row does not depend on the one before it.
    // This has to come before c.stored, or it would wipe the row's own values.
    for (const char* key : {"WFAppKey", "WFPhash", "WFPrevTrackingID", "WF_CONTAINER_NAME_KEY",
                            "WF_CONTAINER_VERSION_KEY"}) {
      settings->setSettingsValue(std::nullopt, key);
    }
    if (c.stored) c.stored(*settings);
    WFPayloadBuilder builder(wrenfeather::platform::Device::current(), settings);

    json body = builder.payloadWithOptions(c.options);
    EXPECT_EQ(keysOf(body), c.keys);
    // value() with a null default turns a missing entry into a failed comparison that names the
    // row; at() would throw and end the whole test.
    for (const auto& item : c.values.items())
      EXPECT_EQ(body.value(item.key(), json()), item.value());
    expectStoreValues(body, *settings);
    for (const char* nested : {"device", "deviceData"}) {
      // A block the row lists itself is the caller's own entry and was compared above, so only
      // blocks made by the builder are checked here.
      if (body.contains(nested) && !c.values.contains(nested)) {
        EXPECT_EQ(body.at(nested), expectedDeviceData()) << nested;
      }
    }
  }
}

TEST_F(PayloadBuilderTest, BasicDataValuesAreTextAndStable) {
  json first = builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
  // Each value must be a JSON string, including those that look like numbers, such as times.
  for (const auto& item : first.items()) EXPECT_TRUE(item.value().is_string()) << item.key();
  EXPECT_EQ(builder_->basicDataWithSeparator(WFBasicDataSeparatorNone), first);

  // A new session id shows in the next body; the tracking id stays.
  settings_->setSessionId(std::nullopt);
  json next = builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
  // at() throws when the key is missing, so dropping the session id must lead to a new one in the
  // body and not to a body without it.
  EXPECT_NE(next.at("sid"), first.at("sid"));
  EXPECT_EQ(next.at("trackingid"), first.at("trackingid"));
}

TEST_F(PayloadBuilderTest, DeviceDataIsReadAtEachCall) {
  EXPECT_EQ(builder_->deviceData(), expectedDeviceData());

  // An empty `language` means that the key must be absent, not that it holds an empty text.
  struct Case {
    std::vector<std::string> languages;
    long offsetSeconds;
    std::optional<std::string> language;
    std::string timezone;
  };
  // Offsets become minutes with a sign: -18000 / 60 gives "-300" and 19800 / 60 gives "+330". Plus
  // is used only above zero, so an offset of 0 is written "-0".
  const std::vector<Case> cases = {
      {{"de-DE"}, -18000, "de-DE", "-300"},
      {{}, 0, std::nullopt, "-0"},
      {{"ja-JP", "en-US"}, 19800, "ja-JP", "+330"},
  };
  // The same builder serves all rows, so a device value kept from an earlier call would show up as
  // a mismatch in the next row.
  for (const auto& c : cases) {
    device()->setPreferredLanguages(c.languages);
    device()->setTimeZoneOffsetSeconds(c.offsetSeconds);
    json data = builder_->deviceData();
    EXPECT_EQ(data.contains("language"), c.language.has_value());
    if (c.language) {
      EXPECT_EQ(data.value("language", ""), *c.language);
    }
    EXPECT_EQ(data.value("timezone", ""), c.timezone);
  }
}

TEST_F(PayloadBuilderTest, MissingCollaboratorsLeaveTheirValuesOut) {
  WFPayloadBuilder builder(nullptr, nullptr);
  // Without a device only the two fixed texts remain; the keys that need one are absent, not null.
  EXPECT_EQ(builder.deviceData(), (json{{"platform", "iOS"}, {"manufacturer", "Apple"}}));
  // Without a store even the library version is missing, and the result is an empty object, which
  // json does not treat as equal to null.
  EXPECT_EQ(builder.basicDataWithSeparator(WFBasicDataSeparatorNone), json::object());
}

// What payloadWithOptions and then the body encoder give for the basic data and `body`: the text
// basicDataPayloadJSONText must give byte for byte ("" where the encoder refuses it).
std::string encodedPayload(WFPayloadBuilder& builder, unsigned separator, const json& body) {
  // The lambda captures the arguments by reference, so it relies on being run before
  // payloadWithOptions returns.
  return wf_asJSON(builder.payloadWithOptions([&](WFPayloadOptions& o) {
    o.setBody(body);
    o.setIncludeBasicData(true);
    o.setBasicDataSeparator(separator);
  }));
}

// An array holding an array ... `levels` deep.
json nestedArrays(int levels) {
  // The starting array counts as level one and the loop adds levels - 1 more, so 3 gives [[[]]].
  // As an entry of a body it sits one level deeper: 511 makes 512 levels with the enclosing
  // object, which the table expects to be encoded, and 512 makes 513, which it expects to be
  // refused.
  json value = json::array();
  for (int i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

TEST_F(PayloadBuilderTest, JSONTextIsTheEncodedBody) {
  // Set once and not cleared between rows, so the project key is part of each expected text.
  settings_->setAppKey("project");
  struct Case {
    const char* name;
    std::function<void(WFSettings&)> stored;
    // A plain number and not a named constant, so that a row can also pass 2.
    unsigned separator;
    json body;
  };
  const json event = {{"event_type", "purchase"}, {"event_label", "gold"}};
  json phashGiven = event;
  phashGiven["phash"] = "given";
  // Texts are compared byte for byte, so key order counts. json keeps object keys sorted: "a"
  // comes before "acit", "m" falls between "lv" and "phash", and "zz" comes after "tracking_id",
  // while "lv" and "sid" replace basic values in their place.
  const std::vector<Case> cases = {
      {"event entries with the stored phash", [](WFSettings& s) { s.setPhash("stored"); },
       WFBasicDataSeparatorUnderscore, event},
      {"a given phash replaces the stored one", [](WFSettings& s) { s.setPhash("stored"); },
       WFBasicDataSeparatorUnderscore, phashGiven},
      {"entries before, between, on and after the basic keys",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"a", 1}, {"lv", "mine"}, {"m", {1, 2}}, {"zz", {{"k", nullptr}}}, {"sid", false}}},
      {"plain keys", [](WFSettings& s) { s.setPrevTrackingId("@WF@OLD"); },
       WFBasicDataSeparatorNone, event},
      {"separator 2", nullptr, 2, event},
      {"no entries", nullptr, WFBasicDataSeparatorUnderscore, json::object()},
      {"a body that is no object adds nothing", nullptr, WFBasicDataSeparatorUnderscore,
       json::array({1, 2})},
      {"text that needs escaping",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", "q\" b\\ n\n t\t c\x01 \xc3\xa9 \xf0\x9f\x98\x80 </s>"},
        {"k\xc3\xa9y\"", "v"}}},
      {"stored text that needs escaping", [](WFSettings& s) { s.setPhash("p\"\\\xc3\xa9\n"); },
       WFBasicDataSeparatorUnderscore, event},
      {"numbers",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label",
         {1.5, -0.0, 1e300, 0.1, std::numeric_limits<std::uint64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), true}}}},
      {"data nested to the limit",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", nestedArrays(511)}}},
      // Refused by the encoder: no text.
      {"data nested past the limit",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", nestedArrays(512)}}},
      {"NaN", nullptr, WFBasicDataSeparatorUnderscore, {{"event_label", {{"x", std::nan("")}}}}},
      {"infinity at the top of an entry",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", std::numeric_limits<double>::infinity()}}},
      {"bytes",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", json::binary({1, 2, 3})}}},
      {"text that is not UTF-8",
       nullptr,
       WFBasicDataSeparatorUnderscore,
       {{"event_label", "\xff"}}},
      {"a key that is not UTF-8", nullptr, WFBasicDataSeparatorUnderscore, {{"\xc3", 1}}},
      {"stored text that is not UTF-8", [](WFSettings& s) { s.setPhash("\xc3"); },
       WFBasicDataSeparatorUnderscore, event},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share settings_, so the two values that rows may store are removed first; otherwise
    // a phash from one row would reach the next row's text.
    settings_->setPhash(std::nullopt);
    settings_->setPrevTrackingId(std::nullopt);
    if (c.stored) c.stored(*settings_);
    // Computed after the row's store change and from the same store, so the ids in both texts can
    // match.
    const std::string expected = encodedPayload(*builder_, c.separator, c.body);
    // Twice: as read from the store, then as kept.
    for (int round = 0; round < 2; ++round) {
      const auto text = builder_->basicDataPayloadJSONText(c.separator, c.body);
      if (expected.empty()) {
        // The message is only evaluated when the check fails, which is when there is a text to
        // dereference.
        EXPECT_FALSE(text.has_value()) << *text;
      } else {
        EXPECT_EQ(text.value_or("<none>"), expected);
      }
    }
  }
}

TEST_F(PayloadBuilderTest, KeptBasicDataFollowsEveryChange) {
  settings_->setAppKey("project");
  const json event = {{"event_type", "purchase"}, {"event_label", "gold"}};
  struct Case {
    const char* name;
    // Two rows write by key name through setSettingsValue, so a change that bypasses the named
    // setters must be noticed as well.
    std::function<void(WFSettings&)> change;
    const char* key;  // the underscored basic-data key the change shows in
  };
  // The rows build on each other and their order matters. Changes stay in the store, so "phash
  // cleared" needs "phash stored" before it; run first, it would change nothing and the check for
  // a difference would fail.
  const std::vector<Case> cases = {
      {"new tracking id", [](WFSettings& s) { s.setTrackingId("@WF@NEW"); }, "tracking_id"},
      {"tracking id removed, a new one made", [](WFSettings& s) { s.setTrackingId(std::nullopt); },
       "tracking_id"},
      {"previous tracking id stored", [](WFSettings& s) { s.setPrevTrackingId("@WF@OLD"); },
       "prev_tracking_id"},
      {"previous tracking id cleared", [](WFSettings& s) { s.setPrevTrackingId(std::nullopt); },
       "prev_tracking_id"},
      {"phash stored", [](WFSettings& s) { s.setPhash("ph-1"); }, "phash"},
      {"phash cleared", [](WFSettings& s) { s.setPhash(std::nullopt); }, "phash"},
      {"project key", [](WFSettings& s) { s.setAppKey("another"); }, "app_key"},
      {"session id dropped", [](WFSettings& s) { s.setSessionId(std::nullopt); }, "sid"},
      {"session id given", [](WFSettings& s) { s.setSessionId("S-1"); }, "sid"},
      {"wrapper name", [](WFSettings& s) { s.setContainerName("Bridge"); }, "lv"},
      {"wrapper version", [](WFSettings& s) { s.setContainerVersion("3.4"); }, "lv"},
      {"device id removed, a new one made",
       [](WFSettings& s) { s.setSettingsValue(std::nullopt, "WFDeviceId"); }, "device_id"},
      {"clean-install time",
       [](WFSettings& s) { s.setSettingsValue(json("1"), "WFAppCleanInstallTime"); }, "acit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This read and the two calls after it use each form once before the change, so that anything
    // the builder keeps from them is out of date afterwards.
    const json before = builder_->basicDataWithSeparator(WFBasicDataSeparatorUnderscore);
    (void)builder_->basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event);
    (void)builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
    c.change(*settings_);
    // A builder that never kept anything reads the store as it is now.
    WFPayloadBuilder fresh(wrenfeather::platform::Device::current(), settings_);
    const json now = fresh.basicDataWithSeparator(WFBasicDataSeparatorUnderscore);
    // Makes sure that the row really changed something, or the comparisons below would prove
    // little. The null default lets a key that appears or vanishes count as a change: storing the
    // previous id goes from null to "@WF@OLD".
    EXPECT_NE(now.value(c.key, json()), before.value(c.key, json())) << c.key;
    // The fresh builder has read first, so an id made anew after a removal is already in the
    // store, and the older builder must give that same id.
    EXPECT_EQ(builder_->basicDataWithSeparator(WFBasicDataSeparatorUnderscore), now);
    EXPECT_EQ(builder_->basicDataWithSeparator(WFBasicDataSeparatorNone),
              fresh.basicDataWithSeparator(WFBasicDataSeparatorNone));
    // The text form is compared separately, since it could be out of date even when both object
    // forms are right.
    EXPECT_EQ(builder_->basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event),
              fresh.basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event));
  }
}

// A file system whose folder dates cannot be read until the test says so.
class DatelessFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::optional<double> creationTime(const std::string& path) const override {
    // No value means that the date could not be read; once the flag is set, calls go through to
    // the wrapped file system.
    if (!datesReadable) return std::nullopt;
    return FileSystemWrapper::creationTime(path);
  }
  bool datesReadable = false;
};

TEST_F(PayloadBuilderTest, AMissingCleanInstallTimeIsReadAgainForTheNextBody) {
  // Kept under its own type, so that the test can still flip datesReadable after the store has
  // been given the object.
  auto fileSystem =
      std::make_shared<DatelessFileSystem>(wrenfeather::platform::FileSystem::shared());
  auto settings = std::make_shared<WFSettings>(fileSystem, wrenfeather::platform::Device::current(),
                                               wrenfeather::platform::Clock::shared());
  WFPayloadBuilder builder(wrenfeather::platform::Device::current(), settings);
  const json event = {{"event_type", "purchase"}};
  // The second round repeats both calls when the builder may already have kept something, and the
  // time must still be absent.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(builder.basicDataWithSeparator(WFBasicDataSeparatorUnderscore).contains("acit"));
    // The quotes are part of the search, so it looks for the whole key and not for the same
    // letters inside other text.
    EXPECT_EQ(builder.basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event)
                  .value_or("")
                  .find("\"acit\""),
              std::string::npos);
  }
  fileSystem->datesReadable = true;
  const json next = builder.basicDataWithSeparator(WFBasicDataSeparatorUnderscore);
  // The two fallbacks differ: a missing entry gives null and a missing store value gives "?". The
  // check therefore cannot pass when both sides lack the time.
  EXPECT_EQ(next.value("acit", json()), json(settings->appCleanInstallTime().value_or("?")));
}

// Builders on several threads share the kept basic data while the store changes under them.
using PayloadBuilderThreadsTest = PayloadBuilderTest;

TEST_F(PayloadBuilderThreadsTest, EveryBodyHoldsAStoredStateAndTheLastChangeWins) {
  const json event = {{"event_type", "purchase"}, {"event_label", "gold"}};
  constexpr int kChanges = 20;
  // The first entry stands for texts made before any change; with "ph-0" to "ph-19" the set holds
  // 21 allowed values.
  std::set<std::string> phashes = {""};
  for (int i = 0; i < kChanges; ++i) phashes.insert("ph-" + std::to_string(i));
  // Sized before the threads start and not resized later, so references to its elements stay
  // valid. Each thread appends only to its own element, which is why no lock is needed.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& texts : seen) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // A missing text is just not stored; the size check after the join then reports it from
        // the main thread.
        if (auto text = builder_->basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event)) {
          texts.push_back(std::move(*text));
        }
        (void)builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
      }
    });
  }
  // Runs on the main thread while the readers work. How the changes fall between the reads is left
  // open, so the checks accept any of the stored values.
  for (int i = 0; i < kChanges; ++i) settings_->setPhash("ph-" + std::to_string(i));
  // The vectors may only be read once their writers have finished.
  for (auto& thread : threads) thread.join();
  for (const auto& texts : seen) {
    EXPECT_EQ(texts.size(), 200u);
    for (const auto& text : texts) {
      // With exceptions turned off, broken text gives a discarded value, which is no object, so
      // the next check fails with the text in its message.
      const json body = json::parse(text, nullptr, false);
      ASSERT_TRUE(body.is_object()) << text;
      EXPECT_EQ(phashes.count(body.value("phash", "<none>")), 1u) << text;
    }
  }
  // All changes are done by now and "ph-19" is stored. A builder that still held an earlier value
  // would differ from this new one.
  WFPayloadBuilder fresh(wrenfeather::platform::Device::current(), settings_);
  EXPECT_EQ(builder_->basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event),
            fresh.basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, event));
}

}  // namespace
