/*
 * Checks reading, writing and deleting tags through the request sent, the callback's outcome and
 * the log lines. Tests script an answer on the loopback server, call the service and let
 * valueInto() or errorInto() record the callback in an Outcome. Callbacks are expected once, on
 * the main thread and never inside the call, so the tests look at the Outcome before and after
 * pumping the main queue. An invalid tag type is the exception to this path: it is thrown straight
 * to the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/WFError.h"
#include "Core/WFException.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Dispatch.h"
#include "TrackingFixture.h"

namespace {

class TagsServiceTest : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    tags_ = std::make_shared<WFTagsService>(settings_, urlBuilder_, payloadBuilder_, urlSession_);
    // Kept as text because request paths, log lines and error descriptions are all compared with
    // it.
    trackingId_ = settings_->trackingId();
  }
  void TearDown() override {
    tags_.reset();  // releases its share of the HTTP client before the stand-in stops
    TrackingFixture::TearDown();
  }

  std::string trackingPath() const {
    return std::string("/api/apps/") + kAppKey + "/tracking/" + trackingId_;
  }

  // What reached one callback, and whether it came inside the call or off the main thread.
  struct Outcome {
    // A count rather than a flag, so that a callback delivered twice is noticed.
    int calls = 0;
    bool offMain = false;
    std::optional<std::string> value;
    wrenfeather::platform::ErrorPtr error;
  };
  // The returned callback holds a reference to the outcome, so the outcome must outlive the
  // delivery; the tests pump before it goes out of scope.
  WFTagsService::ValueCompletion valueInto(Outcome& outcome) {
    return [&outcome](std::optional<std::string> value, wrenfeather::platform::ErrorPtr error) {
      ++outcome.calls;
      // Stays true once set, so a later call on the main thread cannot hide an earlier one off it.
      outcome.offMain = outcome.offMain || !wrenfeather::platform::Dispatch::isMainThread();
      outcome.value = std::move(value);
      outcome.error = std::move(error);
    };
  }
  // Adapts valueInto() to callbacks that carry only an error, by passing no value. The inner
  // callback is captured by copy, since the local variable is gone when the service calls back.
  WFTagsService::Completion errorInto(Outcome& outcome) {
    auto inner = valueInto(outcome);
    return
        [inner](wrenfeather::platform::ErrorPtr error) { inner(std::nullopt, std::move(error)); };
  }

  static void expectTagError(const wrenfeather::platform::ErrorPtr& error, long code,
                             const std::string& description) {
    // Stops this helper before the null pointer is read. It leaves the helper only; the calling
    // test goes on.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, WFErrorDomainTag);
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->description, description);
  }

  std::shared_ptr<WFTagsService> tags_;
  std::string trackingId_;
};

TEST_F(TagsServiceTest, ReadAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> value;
    std::optional<std::string> domain;  // of the expected error
    long code;
    std::string description;  // checked for tag-domain errors
    std::string errorLine;    // "" when no ERROR line is expected
  };
  const std::string tid = trackingId_;
  // An "error" key decides by being present: "errv" has a null error and a usable value and still
  // gives code 1. A null value gives code 2, and an answer with neither key, or one that is not an
  // object, gives code 3. The HTTP status comes before the body, so "missing" reports network
  // error 404 although its body has an "error" key. Values come back as text: 7 as "7", true as
  // "1", and a list as compact JSON.
  const Case cases[] = {
      {"err", 200, R"({"error":"no such user"})", std::nullopt, WFErrorDomainTag, 1,
       "Could not get tag because the tracking id " + tid + " was not found",
       "Tags: tracking id " + tid + " not found"},
      {"errv", 200, R"({"error":null,"value":"x"})", std::nullopt, WFErrorDomainTag, 1,
       "Could not get tag because the tracking id " + tid + " was not found",
       "Tags: tracking id " + tid + " not found"},
      {"nullv", 200, R"({"value":null})", std::nullopt, WFErrorDomainTag, 2,
       "Tag with name nullv does not exist", "Tags: tag with name \"nullv\" does not exist"},
      {"nov", 200, R"({"other":1})", std::nullopt, WFErrorDomainTag, 3,
       "Tag answer for nov holds neither a value nor an error",
       "Tags: answer for nov tag holds neither a value nor an error."},
      {"arr", 200, R"([{"value":1}])", std::nullopt, WFErrorDomainTag, 3,
       "Tag answer for arr holds neither a value nor an error",
       "Tags: answer for arr tag holds neither a value nor an error."},
      {"num", 200, R"({"value":7})", "7", std::nullopt, 0, "", ""},
      {"frac", 200, R"({"value":3.5})", "3.5", std::nullopt, 0, "", ""},
      {"yes", 200, R"({"value":true})", "1", std::nullopt, 0, "", ""},
      {"no", 200, R"({"value":false})", "0", std::nullopt, 0, "", ""},
      {"text", 200, R"({"value":"blue"})", "blue", std::nullopt, 0, "", ""},
      {"list", 200, R"({"value":[1,"a"]})", R"([1,"a"])", std::nullopt, 0, "", ""},
      {"missing", 404, R"({"error":"not found"})", std::nullopt, WFErrorDomainNetwork, 404, "",
       "Tags: error retrieving missing tag."},
      {"blank", 200, "", std::nullopt, WFErrorDomainNetwork, 0, "",
       "Tags: error retrieving blank tag."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn_.script("GET", ".*/tag/" + std::string(c.name), answer(c.status, c.body));
    // The log is not cleared between cases. The lines already there are counted now and cut from
    // the front later, which leaves just the lines of this case.
    const std::size_t linesBefore = log_->messages(WFLogLevelError, "Tags: ").size();
    Outcome outcome;
    auto sent = requestsAfter([&] {
      tags_->getTag(std::string(c.name), valueInto(outcome));
      EXPECT_EQ(outcome.calls, 0);  // never inside the call
    });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, trackingPath() + "/tag/" + c.name);
    // The request's end does not mean the callback has run, since that is delivered separately on
    // the main queue.
    ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
    // One more round gives a wrongly repeated callback the chance to arrive before the count is
    // checked.
    pump();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.offMain);
    EXPECT_EQ(outcome.value, c.value);
    if (c.domain) {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain, *c.domain);
      EXPECT_EQ(outcome.error->code, c.code);
      // Descriptions are fixed only for the tag domain; for network errors the domain and the code
      // are enough.
      if (*c.domain == std::string(WFErrorDomainTag)) {
        EXPECT_EQ(outcome.error->description, c.description);
      }
    } else {
      EXPECT_EQ(outcome.error, nullptr);
    }
    auto tagErrors = log_->messages(WFLogLevelError, "Tags: ");
    tagErrors.erase(tagErrors.begin(), tagErrors.begin() + static_cast<long>(linesBefore));
    if (c.errorLine.empty()) {
      EXPECT_TRUE(tagErrors.empty()) << tagErrors.front();
    } else {
      EXPECT_EQ(tagErrors, std::vector<std::string>{c.errorLine});
    }
  }
  // Without a callback the read still goes out.
  EXPECT_EQ(requestsAfter([&] { tags_->getTag(std::string("num"), nullptr); }).size(), 1u);
}

TEST_F(TagsServiceTest, BlankNamesAreRefusedOnTheMainQueueWithoutARequest) {
  struct Case {
    const char* what;
    std::function<void(WFTagsService&, Outcome&)> call;
    std::string description;
    std::string errorLine;
  };
  // Absent and empty names are treated alike, for reads and for writes. Both give tag error code
  // 0, apart from the codes 1 to 3 that stand for unusable answers.
  const Case cases[] = {
      {"get, absent name",
       [&](WFTagsService& s, Outcome& o) { s.getTag(std::nullopt, valueInto(o)); },
       "Cannot get tag with nil or blank name", "Tags: cannot get tag with nil or blank name"},
      {"get, empty name",
       [&](WFTagsService& s, Outcome& o) { s.getTag(std::string(), valueInto(o)); },
       "Cannot get tag with nil or blank name", "Tags: cannot get tag with nil or blank name"},
      {"set, absent name",
       [&](WFTagsService& s, Outcome& o) {
         s.setTag(std::nullopt, "v", WFTagTypeString, errorInto(o));
       },
       "Cannot set tag with nil or blank name", "Tags: cannot set tag with nil or blank name"},
      {"set, empty name and an invalid type",
       [&](WFTagsService& s, Outcome& o) {
         // The type 3 is invalid and would raise an exception with a proper name. The name is
         // checked first, so the callback gets the blank name error and nothing is thrown.
         s.setTag(std::string(), "v", static_cast<WFTagType>(3), errorInto(o));
       },
       "Cannot set tag with nil or blank name", "Tags: cannot set tag with nil or blank name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome;
    c.call(*tags_, outcome);
    // Even a refusal that needs no network is not reported inside the call, so callers see the
    // same order of events as with a real request.
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(app()->beganCount(), 0u);  // no request was started
    // A single pump is enough, as the refusal is already queued and waits for no answer.
    pump();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.offMain);
    EXPECT_EQ(outcome.value, std::nullopt);
    expectTagError(outcome.error, 0, c.description);
    EXPECT_TRUE(log_->has(WFLogLevelError, c.errorLine));
  }
  EXPECT_TRUE(requestsAfter([] {}).empty());
}

// A wrong type is handled unlike a blank name: the exception leaves setTag() at once, and there is
// no callback, no ERROR line and no request.
TEST_F(TagsServiceTest, InvalidTypeRaisesInsideTheCallAndSendsNothing) {
  Outcome outcome;
  try {
    tags_->setTag(std::string("level"), 5, static_cast<WFTagType>(3), errorInto(outcome));
    // Reached only if setTag() returns normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "no exception";
  } catch (const WFException& e) {
    EXPECT_EQ(e.name(), "Invalid Tag Type Exception");
    EXPECT_EQ(e.reason(), "An invalid WFTagType was provided to Wrenfeather.setTag(). Type was: 3");
  }
  EXPECT_EQ(app()->beganCount(), 0u);
  // Runs whatever the call might have queued, so the zero below also rules out a late callback.
  pump();
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_TRUE(log_->messages(WFLogLevelError).empty());
  EXPECT_TRUE(requestsAfter([] {}).empty());
}

TEST_F(TagsServiceTest, TypeTexts) {
  EXPECT_EQ(WFTagsService::tagTypeToString(WFTagTypeString), "string");
  EXPECT_EQ(WFTagsService::tagTypeToString(WFTagTypeNumeric), "numeric");
  EXPECT_EQ(WFTagsService::tagTypeToString(WFTagTypeTimestamp), "timestamp");
  try {
    // The text conversion rejects an unknown type with the same name and reason as setTag() does,
    // with the offending number at the end.
    WFTagsService::tagTypeToString(static_cast<WFTagType>(7));
    ADD_FAILURE() << "no exception";
  } catch (const WFException& e) {
    EXPECT_EQ(e.name(), "Invalid Tag Type Exception");
    EXPECT_EQ(e.reason(), "An invalid WFTagType was provided to Wrenfeather.setTag(). Type was: 7");
  }
}

TEST_F(TagsServiceTest, WritesSendTheirBodiesWithoutUnderscoreKeysAndReportTheHTTPError) {
  // The second entry has a null "extra" field. The whole array is compared with the "tags" entry
  // of the body, so that null must be sent along and not stripped.
  const nlohmann::json batch = nlohmann::json::array(
      {{{"name", "a"}, {"value", "x"}, {"type", "string"}},
       {{"name", "b"}, {"value", 2}, {"type", "numeric"}, {"extra", nullptr}}});
  using Call = std::function<void(WFTagsService&, WFTagsService::Completion)>;
  struct Case {
    const char* what;
    Call call;
    std::string method;
    std::string pathSuffix;
    nlohmann::json entries;  // the body's own entries; null for a request without a body
    std::string debugLine;
  };
  // The value keeps its JSON type in the body but is quoted as text in the log: the number 5 is
  // sent as 5 and logged as "5".
  const Case cases[] = {
      {"set text",
       [](WFTagsService& s, auto cb) {
         s.setTag(std::string("color"), "blue", WFTagTypeString, cb);
       },
       "POST",
       "",
       {{"name", "color"}, {"value", "blue"}, {"type", "string"}},
       R"(Tags: set tag with Name: "color", Value: "blue", Type: "string")"},
      {"set number",
       [](WFTagsService& s, auto cb) { s.setTag(std::string("level"), 5, WFTagTypeNumeric, cb); },
       "POST",
       "",
       {{"name", "level"}, {"value", 5}, {"type", "numeric"}},
       R"(Tags: set tag with Name: "level", Value: "5", Type: "numeric")"},
      {"set timestamp",
       [](WFTagsService& s, auto cb) {
         // The half second must survive both in the body and in the log line, so the timestamp may
         // not be cut to whole seconds.
         s.setTag(std::string("born"), 1700000000.5, WFTagTypeTimestamp, cb);
       },
       "POST",
       "",
       {{"name", "born"}, {"value", 1700000000.5}, {"type", "timestamp"}},
       R"(Tags: set tag with Name: "born", Value: "1700000000.5", Type: "timestamp")"},
      {"batch",
       [&](WFTagsService& s, auto cb) { s.batchSetTags(batch, cb); },
       "POST",
       "",
       {{"tags", batch}},
       "Tags: batch set tags: " + batch.dump()},
      {"delete all", [](WFTagsService& s, auto cb) { s.deleteAllTagsWithCompletionHandler(cb); },
       "DELETE", "/tag/*", nullptr, "Tags: delete all tags for tracking ID " + trackingId_},
  };
  struct Answer {
    const char* what;
    int status;
    bool withCallback;
  };
  const Answer answers[] = {
      {"accepted", 200, true}, {"refused", 500, true}, {"no callback", 200, false}};
  // Five calls with three answers each make fifteen rounds, each with its own Outcome.
  for (const Case& c : cases) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(c.what) + ", " + a.what);
      standIn_.script(c.method, trackingPath() + ".*", answer(a.status, "{}"));
      Outcome outcome;
      auto sent = requestsAfter([&] {
        // A default-constructed Completion stands for a caller that wants no result; the request
        // must go out just the same.
        c.call(*tags_, a.withCallback ? errorInto(outcome) : WFTagsService::Completion());
        EXPECT_EQ(outcome.calls, 0);
      });
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].method, c.method);
      // The asterisk of the delete path is compared literally: it has to arrive unescaped.
      EXPECT_EQ(sent[0].target(), trackingPath() + c.pathSuffix);
      if (c.entries.is_null()) {
        EXPECT_EQ(sent[0].body, "");
      } else {
        auto body = jsonBody(sent[0]);
        ASSERT_TRUE(body.is_object()) << sent[0].body;
        // Only the entries of the call are compared here, because the body also holds the basic
        // data checked below.
        for (const auto& [key, value] : c.entries.items()) {
          EXPECT_EQ(body.value(key, nlohmann::json()), value) << key;
        }
        EXPECT_EQ(body.value("appkey", ""), kAppKey);
        EXPECT_EQ(body.value("trackingid", ""), trackingId_);
        // No phash is stored in this test, and the key is still expected with an empty string;
        // "missing" would reveal that it was left out.
        EXPECT_EQ(body.value("phash", "missing"), "");
        // The reverse of the event bodies: tag writes use "appkey" and "trackingid", so the
        // underscore spellings must not appear.
        for (const char* key : {"app_key", "tracking_id", "device", "deviceData"}) {
          EXPECT_FALSE(body.contains(key)) << key;
        }
      }
      EXPECT_TRUE(log_->has(WFLogLevelDebug, c.debugLine)) << c.debugLine;
      // Without a callback there is no outcome to wait for, and pumpUntil() would run into its
      // time limit.
      if (!a.withCallback) continue;
      ASSERT_TRUE(pumpUntil([&] { return outcome.calls > 0; }));
      pump();
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_FALSE(outcome.offMain);
      if (a.status == 200) {
        EXPECT_EQ(outcome.error, nullptr);
      } else {
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(outcome.error->domain, WFErrorDomainNetwork);
        EXPECT_EQ(outcome.error->code, a.status);
      }
    }
  }
}

}  // namespace
