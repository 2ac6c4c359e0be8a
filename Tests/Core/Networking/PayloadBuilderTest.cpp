#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Device.h"
#include "PlatformFixture.h"

using nlohmann::json;

namespace {

std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

class PayloadBuilderTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    device()->setPreferredLanguages({"en-GB", "fr-FR"});
    device()->setTimeZoneOffsetSeconds(3600);
    settings_ = std::make_shared<WFSettings>();
    builder_ =
        std::make_unique<WFPayloadBuilder>(wrenfeather::platform::Device::current(), settings_);
  }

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
  auto check = [&](const char* key, const std::optional<std::string>& value) {
    if (body.contains(key)) {
      EXPECT_EQ(body.at(key), value.value_or("<absent>")) << key;
    }
  };
  check("lv", settings.libraryVersion());
  check("acit", settings.appCleanInstallTime());
  check("device_id", settings.deviceId());
  check("sid", settings.sessionId());
  check("trackingid", settings.trackingId());
  check("tracking_id", settings.trackingId());
}

TEST_F(PayloadBuilderTest, BodiesHoldTheChosenBlocksInMergeOrder) {
  const std::set<std::string> basicPlain = {"lv",     "acit",       "device_id", "sid",
                                            "appkey", "trackingid", "phash"};
  const std::set<std::string> basicUnderscore = {"lv",      "acit",        "device_id", "sid",
                                                 "app_key", "tracking_id", "phash"};
  auto with = [](std::set<std::string> keys, std::initializer_list<std::string> more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  auto without = [](std::set<std::string> keys, const std::string& gone) {
    keys.erase(gone);
    return keys;
  };
  struct Case {
    const char* name;
    std::function<void(WFSettings&)> stored;
    std::function<void(WFPayloadOptions&)> options;
    std::set<std::string> keys;  // exactly the body's top-level keys
    json values;                 // entries the body must hold as given
  };
  const json callerBody = {{"event", "opened"}, {"count", 3}};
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
         o.setBody(json{{"phash", "event-phash"}});
       },
       without(basicPlain, "appkey"),
       {{"phash", "event-phash"}}},
      {"device data under device",
       nullptr,
       [](WFPayloadOptions& o) {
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
         o.setDeviceDataKey(2);
       },
       {},
       json::object()},
      {"the caller's device entry replaces the device data",
       nullptr,
       [](WFPayloadOptions& o) {
         o.setIncludeDeviceData(true);
         o.setBody(json{{"device", "own"}});
       },
       {"device"},
       {{"device", "own"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<WFSettings>();
    for (const char* key : {"WFAppKey", "WFPhash", "WFPrevTrackingID", "WF_CONTAINER_NAME_KEY",
                            "WF_CONTAINER_VERSION_KEY"}) {
      settings->setSettingsValue(std::nullopt, key);
    }
    if (c.stored) c.stored(*settings);
    WFPayloadBuilder builder(wrenfeather::platform::Device::current(), settings);

    json body = builder.payloadWithOptions(c.options);
    EXPECT_EQ(keysOf(body), c.keys);
    for (const auto& item : c.values.items())
      EXPECT_EQ(body.value(item.key(), json()), item.value());
    expectStoreValues(body, *settings);
    for (const char* nested : {"device", "deviceData"}) {
      if (body.contains(nested) && !c.values.contains(nested)) {
        EXPECT_EQ(body.at(nested), expectedDeviceData()) << nested;
      }
    }
  }
}

TEST_F(PayloadBuilderTest, BasicDataValuesAreTextAndStable) {
  json first = builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
  for (const auto& item : first.items()) EXPECT_TRUE(item.value().is_string()) << item.key();
  EXPECT_EQ(builder_->basicDataWithSeparator(WFBasicDataSeparatorNone), first);

  // A new session id shows in the next body; the tracking id stays.
  settings_->setSessionId(std::nullopt);
  json next = builder_->basicDataWithSeparator(WFBasicDataSeparatorNone);
  EXPECT_NE(next.at("sid"), first.at("sid"));
  EXPECT_EQ(next.at("trackingid"), first.at("trackingid"));
}

TEST_F(PayloadBuilderTest, DeviceDataIsReadAtEachCall) {
  EXPECT_EQ(builder_->deviceData(), expectedDeviceData());

  struct Case {
    std::vector<std::string> languages;
    long offsetSeconds;
    std::optional<std::string> language;
    std::string timezone;
  };
  const std::vector<Case> cases = {
      {{"de-DE"}, -18000, "de-DE", "-300"},
      {{}, 0, std::nullopt, "-0"},
      {{"ja-JP", "en-US"}, 19800, "ja-JP", "+330"},
  };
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
  EXPECT_EQ(builder.deviceData(), (json{{"platform", "iOS"}, {"manufacturer", "Apple"}}));
  EXPECT_EQ(builder.basicDataWithSeparator(WFBasicDataSeparatorNone), json::object());
}

}  // namespace
