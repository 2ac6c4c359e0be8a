/*
 * Checks the event service by the requests that reach a loopback server and by what its completion
 * receives. Events go out through a service built on the fixture's settings and HTTP client;
 * requestsAfter() waits for them to end and formPayload() decodes what arrived. The service and
 * the tests share one settings object, so a value changed there is expected in the next event.
 * Completions are delivered through the main queue, so the test that checks them has to pump it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "Core/WFError.h"
#include "Modules/Tracking/WFEventService.h"
#include "Platform/Dispatch.h"
#include "TrackingFixture.h"

namespace {

constexpr const char* kEventPath = "/0.8/register_app_event";

class EventServiceTest : public TrackingFixture {
 protected:
  void SetUp() override {
    // The base class goes first: the service is constructed from the four collaborators it holds.
    TrackingFixture::SetUp();
    events_ =
        std::make_shared<WFEventService>(settings_, urlBuilder_, payloadBuilder_, urlSession_);
  }
  void TearDown() override {
    events_.reset();  // releases its share of the HTTP client before the stand-in stops
    TrackingFixture::TearDown();
  }

  std::shared_ptr<WFEventService> events_;
};

TEST_F(EventServiceTest, BodyCarriesTypeLabelAndPhash) {
  // The inner list holds two plain strings, so nlohmann builds the array ["x","y"] for "tags",
  // while the outer list of key and value pairs becomes an object.
  const nlohmann::json data = {{"sku", "A1"}, {"qty", 2}, {"tags", {"x", "y"}}};
  struct Case {
    const char* what;
    std::optional<std::string> storedPhash;
    std::function<void(WFEventService&)> send;
    nlohmann::json label;
    std::string phash;
  };
  // A given phash wins over the stored one, the stored one is the fallback, and with neither the
  // body carries "". A missing label and a JSON null both arrive as the empty string.
  const Case cases[] = {
      {"text label, stored phash", "ph-stored",
       [](WFEventService& s) { s.registerEventWithType("purchase", "gold"); }, "gold", "ph-stored"},
      {"text label, no phash stored", std::nullopt,
       [](WFEventService& s) { s.registerEventWithType("purchase", std::string("gold")); }, "gold",
       ""},
      {"text label and phash", "ph-stored",
       [](WFEventService& s) { s.registerEventWithType("purchase", "gold", "ph-given"); }, "gold",
       "ph-given"},
      {"data", "ph-stored", [&](WFEventService& s) { s.registerEventWithType("purchase", data); },
       data, "ph-stored"},
      {"data and phash", std::nullopt,
       [&](WFEventService& s) { s.registerEventWithType("purchase", data, "ph-given"); }, data,
       "ph-given"},
      {"no label", "ph-stored",
       [](WFEventService& s) {
         s.registerEventWithType("purchase", std::nullopt, std::nullopt, nullptr);
       },
       "", "ph-stored"},
      {"JSON null as data", "ph-stored",
       [](WFEventService& s) { s.registerEventWithType("purchase", nlohmann::json()); }, "",
       "ph-stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set on every pass, nullopt included, so that a case never inherits the phash of the one
    // before it.
    settings_->setPhash(c.storedPhash);
    auto sent = requestsAfter([&] { c.send(*events_); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, kEventPath);
    EXPECT_EQ(sent[0].query, std::string("app_key=") + kAppKey);
    auto body = formPayload(sent[0]);
    // value() throws on JSON that is not an object, so the test has to stop here rather than run
    // into the lookups below.
    ASSERT_TRUE(body.is_object()) << sent[0].body;
    EXPECT_EQ(body.value("event_type", ""), "purchase");
    // The fallback is JSON null, which differs from "", so the cases without a label pass only if
    // the key is really in the body.
    EXPECT_EQ(body.value("event_label", nlohmann::json()), c.label);
    // "missing" tells an absent key from an empty phash: with nothing stored or given, the key
    // must still be sent, holding "".
    EXPECT_EQ(body.value("phash", "missing"), c.phash);
    EXPECT_EQ(body.value("app_key", ""), kAppKey);
    EXPECT_EQ(body.value("tracking_id", ""), settings_->trackingId());
    // The tag requests spell their keys "appkey" and "trackingid"; an event body must use the
    // underscore forms only and carry no device entries.
    for (const char* key : {"appkey", "trackingid", "device", "deviceData"}) {
      EXPECT_FALSE(body.contains(key)) << key;
    }
    // The caller's phash goes with the event only; the stored one stays.
    EXPECT_EQ(settings_->phash(), c.storedPhash);
  }
}

TEST_F(EventServiceTest, CompletionGetsTheHTTPErrorOnTheMainQueueLater) {
  struct Case {
    const char* what;
    int status;
    std::optional<long> errorCode;
  };
  const Case cases[] = {{"accepted", 200, std::nullopt}, {"refused", 500, 500L}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standIn_.script("POST", kEventPath, answer(c.status, "{}"));
    bool called = false;
    bool onMain = false;
    wrenfeather::platform::ErrorPtr received;
    events_->registerEventWithType("open", nlohmann::json("inbox"), std::string("ph"),
                                   [&](wrenfeather::platform::ErrorPtr error) {
                                     called = true;
                                     onMain = wrenfeather::platform::Dispatch::isMainThread();
                                     received = std::move(error);
                                   });
    // The completion may not run inside the call. It waits for the main queue, which is pumped
    // only in the next step.
    EXPECT_FALSE(called);
    ASSERT_TRUE(pumpUntil([&] { return called; }));
    EXPECT_TRUE(onMain);
    // Status 200 gives a null error. Status 500 gives an error in the network domain whose code is
    // the status itself, 500.
    if (!c.errorCode) {
      EXPECT_EQ(received, nullptr);
      continue;
    }
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->domain, WFErrorDomainNetwork);
    EXPECT_EQ(received->code, *c.errorCode);
  }
}

TEST_F(EventServiceTest, EveryChangeOfTheBasicDataReachesTheNextEvent) {
  struct Case {
    const char* what;
    std::function<void(WFSettings&)> change;
    const char* key;
    std::function<std::optional<std::string>(WFSettings&)> expected;  // nullopt: key absent
  };
  // The order matters, because the settings are not reset between cases: each "cleared" case
  // follows the one that stored a value and so has something to remove.
  const Case cases[] = {
      {"new tracking id",
       [](WFSettings& s) { s.setTrackingId("@WF@0123456789ABCDEF0123456789AB"); }, "tracking_id",
       [](WFSettings& s) { return std::optional<std::string>(s.trackingId()); }},
      {"previous tracking id", [](WFSettings& s) { s.setPrevTrackingId("@WF@PREVIOUS"); },
       "prev_tracking_id", [](WFSettings& s) { return s.prevTrackingId(); }},
      {"previous tracking id cleared", [](WFSettings& s) { s.setPrevTrackingId(std::nullopt); },
       "prev_tracking_id", [](WFSettings&) { return std::optional<std::string>(); }},
      {"stored phash", [](WFSettings& s) { s.setPhash("ph-new"); }, "phash",
       [](WFSettings& s) { return s.phash(); }},
      {"stored phash cleared", [](WFSettings& s) { s.setPhash(std::nullopt); }, "phash",
       [](WFSettings&) { return std::optional<std::string>(""); }},
      {"new session", [](WFSettings& s) { s.setSessionId(std::nullopt); }, "sid",
       [](WFSettings& s) { return std::optional<std::string>(s.sessionId()); }},
      {"wrapper library", [](WFSettings& s) { s.setContainerName("Bridge"); }, "lv",
       [](WFSettings& s) { return std::optional<std::string>(s.libraryVersion()); }},
      {"project key", [](WFSettings& s) { s.setAppKey("fedcba9876543210fedcba9876543210"); },
       "app_key", [](WFSettings& s) { return s.appKey(); }},
  };
  // The "before" event gives the service a chance to build a payload from the old values. If it
  // kept that data after the change, the "after" event would show the stale value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)requestsAfter([&] { events_->registerEventWithType("before", "x"); });
    c.change(*settings_);
    auto sent = requestsAfter([&] { events_->registerEventWithType("after", "x"); });
    ASSERT_EQ(sent.size(), 1u);
    const auto body = formPayload(sent[0]);
    ASSERT_TRUE(body.is_object()) << sent[0].body;
    // Read from the settings after the change, so generated values such as a new session id need
    // no fixed text here.
    const auto expected = c.expected(*settings_);
    // Clearing behaves differently per key: a cleared previous tracking id drops
    // "prev_tracking_id" from the body, while a cleared phash keeps "phash" with an empty string.
    EXPECT_EQ(body.contains(c.key), expected.has_value());
    if (expected) {
      EXPECT_EQ(body.value(c.key, ""), *expected);
    }
  }
}

TEST_F(EventServiceTest, DataThatCannotBeEncodedSendsAnEmptyPayloadWithItsError) {
  struct Case {
    const char* what;
    nlohmann::json data;
    std::string error;  // the start of the ERROR line
  };
  // NaN and binary values have no JSON form and are reported as an invalid object. The byte 0xff
  // is a valid string value to nlohmann but not UTF-8, so it is reported as a failed conversion
  // instead.
  const Case cases[] = {
      {"NaN", {{"x", std::nan("")}}, "The dictionary is not a valid JSON object!"},
      {"bytes", nlohmann::json::binary({1, 2}), "The dictionary is not a valid JSON object!"},
      {"text that is not UTF-8", "\xff", "Error converting dictionary to JSON string: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so the single ERROR line counted below can only come from this event.
    log_->clear();
    auto sent = requestsAfter([&] { events_->registerEventWithType("bad", c.data); });
    ASSERT_EQ(sent.size(), 1u);
    // The event is not dropped: the request still goes out with its form key, and only the value
    // is empty.
    EXPECT_EQ(sent[0].body, "payload=");
    EXPECT_EQ(log_->messages(WFLogLevelError, c.error).size(), 1u);
  }
}

}  // namespace
