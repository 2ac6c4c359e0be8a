// Hostile answers through the real HTTP client, the configuration service and the tags service,
// from the stand-in over TLS: each ends in one clear error, once, and leaves nothing stored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "LogCapture.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Dispatch.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"

using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

constexpr double kAnswerWait = 30.0;  // real seconds; answers normally take milliseconds

// Who receives the answer.
enum class Target { Config, GetTag, SetTag, GetJSON, PostJSON };

// The two redirects differ in what the client would repeat: a 307 preserves the method and body,
// so following one would resend a POST's data to the unencrypted address.
enum class Body { Nested, Huge, Endless, DowngradeGet302, DowngradePost307 };

struct HostileCase {
  const char* name;
  Body body;
  Target target;
  const char* domain;
  long code;
  const char* description;  // a part of the error's description ("" for the redirect target)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const HostileCase& row, std::ostream* os) { *os << row.name; }

constexpr const char* kCocoa = wrenfeather::platform::kCocoaErrorDomain;
constexpr const char* kURL = wrenfeather::platform::kURLErrorDomain;
constexpr long kDeep = wrenfeather::platform::kPropertyListReadCorruptError;
constexpr long kTooLarge = wrenfeather::platform::kURLErrorDataLengthExceedsMaximum;
constexpr long kInsecure =
    wrenfeather::platform::kURLErrorAppTransportSecurityRequiresSecureConnection;
constexpr const char* kDeepText = "JSON text is nested deeper than 512 levels";
constexpr const char* kTooLargeText = "Maximum file size exceeded";

// Three kinds of refusal, each tried through several receivers: nesting is reported as a Cocoa
// error, excess size and downgraded redirects as URL errors. The receiver changes how the answer
// is read, but the error must stay the same.
const HostileCase kHostileCases[] = {
    {"NestedConfig", Body::Nested, Target::Config, kCocoa, kDeep, kDeepText},
    {"NestedTag", Body::Nested, Target::GetTag, kCocoa, kDeep, kDeepText},
    {"NestedJSON", Body::Nested, Target::GetJSON, kCocoa, kDeep, kDeepText},
    {"HugeConfig", Body::Huge, Target::Config, kURL, kTooLarge, kTooLargeText},
    {"HugeTag", Body::Huge, Target::GetTag, kURL, kTooLarge, kTooLargeText},
    {"HugeJSON", Body::Huge, Target::GetJSON, kURL, kTooLarge, kTooLargeText},
    {"EndlessConfig", Body::Endless, Target::Config, kURL, kTooLarge, kTooLargeText},
    {"EndlessTag", Body::Endless, Target::GetTag, kURL, kTooLarge, kTooLargeText},
    {"EndlessJSON", Body::Endless, Target::GetJSON, kURL, kTooLarge, kTooLargeText},
    {"DowngradeConfig", Body::DowngradeGet302, Target::Config, kURL, kInsecure, ""},
    {"DowngradeTagGet", Body::DowngradeGet302, Target::GetTag, kURL, kInsecure, ""},
    {"DowngradeGetJSON", Body::DowngradeGet302, Target::GetJSON, kURL, kInsecure, ""},
    {"DowngradeTagSet307", Body::DowngradePost307, Target::SetTag, kURL, kInsecure, ""},
    {"DowngradePostJSON307", Body::DowngradePost307, Target::PostJSON, kURL, kInsecure, ""},
};

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  // Keyed by path, so comparing two snapshots reveals added, removed and altered files. Empty
  // folders leave no trace in the map.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class HostileAnswersTest : public PlatformFixture,
                           public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    std::string why;
    auto certificate = makeThrowAwayCertificate(scratchPath(), &why);
    if (!certificate) GTEST_SKIP() << why;
    service.startTLS(certificate->certificateFile, certificate->keyFile);
    clear.start();
    log = LogCapture::install();

    settings = std::make_shared<WFSettings>();
    settings->setAppKey(std::string("0123456789abcdef0123456789abcdef"));
    // The identity is made on first use; make it now, so that what a request leaves behind shows.
    (void)settings->trackingId();
    (void)settings->deviceId();
    (void)settings->appCleanInstallTime();
    (void)settings->libInstallTime();
    auto urlBuilder =
        std::make_shared<WFURLBuilder>(std::make_shared<StandInURLs>(service.baseUrl()), settings);
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 10.0;
    configuration.certificateAuthorityFile = certificate->certificateFile;
    http = wrenfeather::platform::makeCurlHTTPSession(configuration);
    client = std::make_shared<WFURLSession>(http, app());
    config = std::make_shared<WFConfigService>(settings, urlBuilder, client);
    tags = std::make_shared<WFTagsService>(
        settings, urlBuilder, std::make_shared<WFPayloadBuilder>(device(), settings), client);
  }

  void TearDown() override {
    tags.reset();
    config.reset();
    client.reset();
    http.reset();
    service.stop();
    clear.stop();
    PlatformFixture::TearDown();
  }

  StandInAnswer answerFor(Body body, Target target) const {
    // 100,000 levels against a limit of 512. The brackets are closed in the next line, so the JSON
    // is well formed and depth is the one reason to refuse it.
    const std::string nested(100'000, '[');
    const std::string closed = nested + std::string(100'000, ']');
    switch (body) {
      case Body::Nested:
        // The nesting sits inside the field each service reads, so the outer shape looks like a
        // normal answer of that service; the plain JSON targets get the bare arrays.
        if (target == Target::Config) return {.body = R"({"configs":{"x":)" + closed + "}}"};
        if (target == Target::GetTag) return {.body = R"({"value":)" + closed + "}"};
        return {.body = closed};
      case Body::Huge:
        // 17 x 1024 x 1024 = 17,825,792 bytes of padding in valid, shallow JSON, leaving size as
        // the cause of the refusal.
        return {.body = R"({"pad":")" + std::string(17 * 1024 * 1024, 'x') + R"("})"};
      case Body::Endless:
        // No end ever comes, so the client has to stop while receiving; checking the size after a
        // complete download would not help.
        return {.body = "", .endlessBody = true};
      case Body::DowngradeGet302:
        return {.status = 302, .headers = {{"Location", landing()}}, .body = ""};
      case Body::DowngradePost307:
        return {.status = 307, .headers = {{"Location", landing()}}, .body = ""};
    }
    return {};
  }

  std::string landing() const { return clear.baseUrl() + "/landing"; }

  ServiceStandIn service;  // the service, over TLS
  ServiceStandIn clear;    // where a downgrade would lead
  std::shared_ptr<LogCapture> log;
  std::shared_ptr<WFSettings> settings;
  std::shared_ptr<wrenfeather::platform::HTTPSession> http;
  std::shared_ptr<WFURLSession> client;
  std::shared_ptr<WFConfigService> config;
  std::shared_ptr<WFTagsService> tags;
};

TEST_P(HostileAnswersTest, EndInOneClearErrorAndLeaveNothingStored) {
  const HostileCase& row = GetParam();
  service.setDefaultAnswer(answerFor(row.body, row.target));
  const auto filesBefore = snapshot(documentsPath());

  std::mutex mutex;
  int calls = 0;
  wrenfeather::platform::ErrorPtr error;
  bool hasResult = false;
  std::optional<WFConfigLoadResult> loaded;
  auto json = [&](std::optional<nlohmann::json> value, long, wrenfeather::platform::ErrorPtr e) {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    hasResult = value.has_value();
    error = std::move(e);
  };
  auto tagValue = [&](std::optional<std::string> value, wrenfeather::platform::ErrorPtr e) {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    hasResult = value.has_value();
    error = std::move(e);
  };
  auto tagWritten = [&](wrenfeather::platform::ErrorPtr e) {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    error = std::move(e);
  };
  const std::string url = service.baseUrl() + "/plain";
  switch (row.target) {
    case Target::Config:
      config->loadConfigWithCompletion([&](WFConfigLoadResult result) {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        loaded = result;
      });
      break;
    case Target::GetTag:
      tags->getTag(std::string("colour"), tagValue);
      break;
    case Target::SetTag:
      tags->setTag(std::string("colour"), "blue", WFTagTypeString, tagWritten);
      break;
    case Target::GetJSON:
      client->GETJSON(url, json);
      break;
    case Target::PostJSON:
      client->POSTWithJSONResponse(url, {{"tracking_id", "secret"}}, false, json);
      break;
  }
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return calls > 0;
      },
      kAnswerWait));
  http->callbackQueue()->barrier();  // a second completion would show now
  pump();

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(hasResult);
  const std::string expectedText = *row.description != '\0' ? row.description : landing();
  if (row.target == Target::Config) {
    // Nothing fetched and nothing cached: no configuration at all.
    EXPECT_EQ(loaded, WFConfigLoadResultUnavailable);
    EXPECT_EQ(config->configDictonary(), nullptr);
    const auto errors = log->messagesAt(WFLogLevelError);
    EXPECT_THAT(errors,
                Contains("Failed to fetch config from remote server and no config is cached "
                         "locally."));
    if (row.domain == kURL) {
      EXPECT_THAT(errors, Contains(HasSubstr(expectedText)));  // the client's failure line
    }
  } else {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, row.domain);
    EXPECT_EQ(error->code, row.code);
    EXPECT_THAT(error->description, HasSubstr(expectedText));
  }
  EXPECT_EQ(snapshot(documentsPath()), filesBefore);
  EXPECT_TRUE(clear.requests().empty()) << "a request went out in the clear";
  EXPECT_EQ(app()->outstandingBackgroundTasks(), 0u);
  EXPECT_EQ(app()->misuseCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileAnswersTest, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
