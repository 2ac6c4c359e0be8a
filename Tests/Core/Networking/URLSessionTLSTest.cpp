// TLS through the libcurl session: the peer is verified, and a request that starts on https is
// never redirected to plain http. Against the stand-in over TLS with a certificate made for the
// test by the openssl tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "Core/Networking/WFURLSession.h"
#include "LogCapture.h"
#include "Platform/Dispatch.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"

using ::testing::HasSubstr;

namespace {

// Longer than the 10-second request time-out that makeClient sets, so a request that stalls ends
// with its own error before send gives up on it.
constexpr double kAnswerWait = 30.0;  // real seconds; answers normally take milliseconds

// The completion writes this and the test body reads it, both under the mutex. The calls field
// counts instead of flagging, so a completion that ran twice shows as 2.
struct Outcome {
  std::mutex mutex;
  int calls = 0;
  std::optional<std::string> result;
  long status = 0;
  wrenfeather::platform::ErrorPtr error;
};

class URLSessionTLSTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    std::string why;
    auto made = makeThrowAwayCertificate(scratchPath(), &why);
    if (!made) GTEST_SKIP() << why;
    certificate = *made;
    secure.startTLS(certificate.certificateFile, certificate.keyFile);
    plain.start();
    log = LogCapture::install();
  }
  void TearDown() override {
    client.reset();
    http.reset();
    secure.stop();
    plain.stop();
    PlatformFixture::TearDown();
  }

  // A client whose session trusts the throw-away certificate, or only the system's roots.
  void makeClient(bool trustCertificate) {
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 10.0;
    // The certificate that secure presents is also its own authority here. With the file set, the
    // chain ends at it; without it, no system root vouches for it and the handshake fails.
    if (trustCertificate) configuration.certificateAuthorityFile = certificate.certificateFile;
    http = wrenfeather::platform::makeCurlHTTPSession(configuration);
    client = std::make_shared<WFURLSession>(http, app());
  }

  // Sends one request and returns only after its completion has run. A method other than "POST"
  // goes out as a GET.
  std::shared_ptr<Outcome> send(const std::string& method, const std::string& url) {
    auto outcome = std::make_shared<Outcome>();
    // The lambda holds the shared pointer by value, so a completion that comes late still has a
    // live Outcome to write to after send has returned.
    auto record = [outcome](std::optional<std::string> result, long status,
                            wrenfeather::platform::ErrorPtr error) {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      ++outcome->calls;
      outcome->result = std::move(result);
      outcome->status = status;
      outcome->error = std::move(error);
    };
    if (method == "POST") {
      // The payload matters for the redirect rows: a 307 or 308 keeps the method and the body, so
      // a redirect wrongly followed would carry this value to the plain server.
      client->POST(url, {{"secret", "tracking-id"}}, false, record);
    } else {
      client->GET(url, record);
    }
    EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil(
        [&] {
          std::lock_guard<std::mutex> lock(outcome->mutex);
          return outcome->calls > 0;
        },
        kAnswerWait));
    http->callbackQueue()->barrier();  // a second completion would show now
    pump();
    return outcome;
  }

  ThrowAwayCertificate certificate;
  ServiceStandIn secure;
  ServiceStandIn plain;
  std::shared_ptr<wrenfeather::platform::HTTPSession> http;
  std::shared_ptr<WFURLSession> client;
  std::shared_ptr<LogCapture> log;
};

// The empty request list is the point of this test: the handshake must fail before the request
// line is written. A status of -1 stands for "no HTTP answer", and the background task must still
// be ended.
TEST_F(URLSessionTLSTest, AnUntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  makeClient(false);
  const auto outcome = send("GET", secure.baseUrl() + "/config");
  std::lock_guard<std::mutex> lock(outcome->mutex);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->status, -1);
  EXPECT_EQ(outcome->result, std::nullopt);
  ASSERT_NE(outcome->error, nullptr);
  EXPECT_EQ(outcome->error->domain, wrenfeather::platform::kURLErrorDomain);
  EXPECT_EQ(outcome->error->code, wrenfeather::platform::kURLErrorServerCertificateUntrusted);
  EXPECT_TRUE(secure.requests().empty());
  EXPECT_EQ(app()->endedCount(), 1u);
}

// Where a redirect may lead. `from` and `to` name the stand-in each side is on.
struct RedirectCase {
  const char* name;
  const char* method;
  int status;
  bool fromSecure;
  const char* target;  // "secure", "plain" or a whole URL
  long code;           // 0: followed, answered 200
};

// googletest prints a parameter through this overload; the row's name reads better than a dump of
// its bytes.
void PrintTo(const RedirectCase& row, std::ostream* os) { *os << row.name; }

// Plain http may lead to http or https, but https may lead only to https. The 307 and 308 rows use
// POST because those statuses repeat the body. A web address refused for its missing TLS and a
// scheme that is no web address at all give different codes.
const RedirectCase kRedirectCases[] = {
    {"HttpsToHttps", "GET", 302, true, "secure", 0},
    {"HttpToHttps", "GET", 302, false, "secure", 0},
    {"HttpToHttp", "POST", 307, false, "plain", 0},
    {"HttpsToHttpGet", "GET", 302, true, "plain",
     wrenfeather::platform::kURLErrorAppTransportSecurityRequiresSecureConnection},
    {"HttpsToHttpPost307", "POST", 307, true, "plain",
     wrenfeather::platform::kURLErrorAppTransportSecurityRequiresSecureConnection},
    {"HttpsToHttpPermanent308", "POST", 308, true, "plain",
     wrenfeather::platform::kURLErrorAppTransportSecurityRequiresSecureConnection},
    {"HttpsToFtp", "GET", 301, true, "ftp://127.0.0.1/landing",
     wrenfeather::platform::kURLErrorUnsupportedURL},
    {"HttpsToFile", "GET", 302, true, "file:///etc/hostname",
     wrenfeather::platform::kURLErrorUnsupportedURL},
};

class URLSessionRedirectTest : public URLSessionTLSTest,
                               public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(URLSessionRedirectTest, FollowsOnlyWhereNothingIsExposed) {
  const RedirectCase& row = GetParam();
  makeClient(true);
  ServiceStandIn& origin = row.fromSecure ? secure : plain;
  const std::string target = std::string(row.target) == "secure"  ? secure.baseUrl() + "/landing"
                             : std::string(row.target) == "plain" ? plain.baseUrl() + "/landing"
                                                                  : std::string(row.target);
  origin.script("*", "/start",
                {.status = row.status, .headers = {{"Location", target}}, .body = ""});
  // Both landings answer 200, so a redirect followed against the rule would arrive as "landed" and
  // fail the checks below.
  secure.script("*", "/landing", {.status = 200, .body = "landed"});
  plain.script("*", "/landing", {.status = 200, .body = "landed"});

  const auto outcome = send(row.method, origin.baseUrl() + "/start");
  std::lock_guard<std::mutex> lock(outcome->mutex);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(app()->endedCount(), 1u);
  if (row.code == 0) {
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->result, "landed");
    EXPECT_EQ(outcome->error, nullptr);
    return;
  }
  EXPECT_EQ(outcome->status, -1);
  EXPECT_EQ(outcome->result, std::nullopt);
  ASSERT_NE(outcome->error, nullptr);
  EXPECT_EQ(outcome->error->domain, wrenfeather::platform::kURLErrorDomain);
  EXPECT_EQ(outcome->error->code, row.code);
  // The error must name where the redirect led, not the URL that was asked for.
  EXPECT_THAT(outcome->error->description, HasSubstr(target));
  // Nothing went out in the clear: the refused target never saw the request or its body.
  for (const auto& request : plain.requests()) EXPECT_NE(request.path, "/landing");
}

INSTANTIATE_TEST_SUITE_P(Schemes, URLSessionRedirectTest, ::testing::ValuesIn(kRedirectCases),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
