// The HTTP client over the libcurl session, against the loopback stand-in.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "Core/Networking/WFURLSession.h"
#include "Core/WFError.h"
#include "LogCapture.h"
#include "Platform/Dispatch.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

// Longer than the 10-second stall time-out the fixture starts with, so a request that stalls
// reports its own error before the wait ends.
constexpr double kAnswerWait = 30.0;  // real seconds; answers normally take milliseconds

// What one completion delivered, and where it ran.
template <class Result>
struct Outcome {
  // Mutable, so that the const callCount can lock it.
  mutable std::mutex mutex;
  int calls = 0;
  std::optional<Result> result;
  long status = 0;
  wrenfeather::platform::ErrorPtr error;
  bool onCallbackQueue = false;

  // The waiting loops poll this from the test's thread while completions write on the callback
  // queue, hence the lock.
  int callCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// Builds a completion that stores what it is given. All fields change under one lock, so a waiter
// that sees a call counted also finds the rest filled in. A second call overwrites the values but
// raises the count to 2. Whether the code runs on the right queue can be asked only from inside
// the completion, so that answer is stored too. Both pointers are held by value and outlive the
// caller's scope.
template <class Result>
std::function<void(std::optional<Result>, long, wrenfeather::platform::ErrorPtr)> recordInto(
    std::shared_ptr<Outcome<Result>> outcome, std::shared_ptr<wrenfeather::platform::Queue> queue) {
  return [outcome, queue](std::optional<Result> result, long status,
                          wrenfeather::platform::ErrorPtr error) {
    std::lock_guard<std::mutex> lock(outcome->mutex);
    ++outcome->calls;
    outcome->result = std::move(result);
    outcome->status = status;
    outcome->error = std::move(error);
    outcome->onCallbackQueue = queue->isCurrent();
  };
}

// The domain, not the code, tells whether an error is expected: {} means none, while {kNetwork, 0}
// is a real error whose code happens to be 0.
struct ExpectedError {
  const char* domain = nullptr;  // nullptr: no error
  long code = 0;
};

class URLSessionTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // The counter is static and so shared by all clients in the process. Expected log lines such
    // as "RQST0001" hold only if each test starts from 1.
    WFURLSession::setCounterForTesting(1);  // fresh per process anyway; also when run together
    standIn.start();
    // Long, so that a loaded machine (sanitizers, parallel tests) cannot turn a slow answer into
    // a time-out; the stall rows shorten it.
    useStallTimeOut(10.0);
    log = LogCapture::install();
  }

  // A fresh session whose requests fail after `seconds` without a byte. Rows that expect an
  // answer use a long one, so a loaded machine cannot turn a slow answer into a time-out.
  void useStallTimeOut(double seconds) {
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = seconds;
    // The old client shares the old HTTP session, so it is dropped before http is replaced. Call
    // this function before handing http->callbackQueue() to recordInto: the recorder compares
    // against the queue of the session held at that moment.
    session.reset();
    http = wrenfeather::platform::makeCurlHTTPSession(configuration);
    session = std::make_shared<WFURLSession>(http, app());
  }

  // The client goes before the session it shares, and both before the server they talk to.
  void TearDown() override {
    session.reset();
    http.reset();
    standIn.stop();
    PlatformFixture::TearDown();
  }

  std::string url(const std::string& path) const { return standIn.baseUrl() + path; }

  // Waits for the first completion, then drains the callback queue so a second one would show.
  template <class Result>
  void waitFor(const std::shared_ptr<Outcome<Result>>& outcome) {
    // Once this wait has succeeded and the queue is drained, the completion has finished, which is
    // why the tests then read result, status and error without taking the lock.
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return outcome->callCount() > 0; },
                                                          kAnswerWait));
    http->callbackQueue()->barrier();
    pump();
  }

  std::shared_ptr<Outcome<std::string>> textOutcome() {
    return std::make_shared<Outcome<std::string>>();
  }
  std::shared_ptr<Outcome<json>> jsonOutcome() { return std::make_shared<Outcome<json>>(); }

  ServiceStandIn standIn;
  std::shared_ptr<wrenfeather::platform::HTTPSession> http;
  std::shared_ptr<WFURLSession> session;
  std::shared_ptr<LogCapture> log;
};

// ---------------------------------------------------------------------------------------------
// One table of answers, each run through a text and a JSON operation.

enum class Trouble { None, ConnectionRefused, BackgroundExpiry };
// Chooses the client call and, with it, which of a row's two expected results and errors applies.
enum class Operation { Text, JSON };

// One answer with what both operations must make of it. The status is shared, because it describes
// the transfer and not the parsing: OkButNotJSON has 200 for both, a text result, and a JSON
// error. The status also decides which log lines are expected.
struct AnswerCase {
  const char* name;
  StandInAnswer answer;
  Trouble trouble;
  std::optional<std::string> text;  // text operation's result
  std::optional<json> parsed;       // JSON operation's result
  // -1 when no complete answer was delivered, even if the server did send a status line.
  // RedirectOffTheWeb receives a 302 and AnnouncedBodyPastTheCap a 200, yet both expect -1.
  long status;
  ExpectedError textError;
  ExpectedError jsonError;
};

// Failure messages then show the row's name instead of its raw content.
void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }
void PrintTo(Operation operation, std::ostream* os) {
  *os << (operation == Operation::Text ? "text" : "JSON");
}

const char* const kNetwork = WFErrorDomainNetwork;
const char* const kURL = wrenfeather::platform::kURLErrorDomain;
const char* const kCocoa = wrenfeather::platform::kCocoaErrorDomain;

// The pairs of results differ where text and JSON part ways. In NoContent the text is "", a valid
// result without an error, while the JSON operation has nothing to parse and gives {kNetwork, 0}.
// The body of AnnouncedBodyPastTheCap is 17 * 1024 * 1024 blanks and "{}", 17,825,794 bytes in
// all; that is well-formed JSON, so nothing but its length can make the request fail.
const AnswerCase kAnswerCases[] = {
    {"Ok",
     {.status = 200, .body = R"({"a":[1,2]})"},
     Trouble::None,
     R"({"a":[1,2]})",
     json{{"a", {1, 2}}},
     200,
     {},
     {}},
    {"OkArray", {.status = 201, .body = "[1,2]"}, Trouble::None, "[1,2]", json{1, 2}, 201, {}, {}},
    {"LastSuccessStatus",
     {.status = 299, .body = "[299]"},
     Trouble::None,
     "[299]",
     json{299},
     299,
     {},
     {}},
    {"FirstStatusPastSuccess",
     {.status = 300, .body = "[300]"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     300,
     {kNetwork, 300},
     {kNetwork, 300}},
    {"OkButNotJSON",
     {.status = 200, .body = "plain words"},
     Trouble::None,
     "plain words",
     std::nullopt,
     200,
     {},
     {kCocoa, wrenfeather::platform::kPropertyListReadCorruptError}},
    // A successful answer is text only when it is UTF-8: a stray byte, an overlong form or an
    // encoded surrogate gives no text (and so no JSON); multi-byte text comes through whole.
    {"OkMultiByteUTF8",
     {.status = 200, .body = "[\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x90\xa6\"]"},
     Trouble::None,
     "[\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x90\xa6\"]",
     json{"gr\xc3\xbc\xc3\x9f \xf0\x9f\x90\xa6"},
     200,
     {},
     {}},
    {"OkButStrayByte",
     {.status = 200, .body = "[\"a\xff\"]"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     200,
     {},
     {kNetwork, 0}},
    {"OkButOverlongSlash",
     {.status = 200, .body = "[\"\xc0\xaf\"]"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     200,
     {},
     {kNetwork, 0}},
    {"OkButEncodedSurrogate",
     {.status = 200, .body = "[\"\xed\xa0\x80\"]"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     200,
     {},
     {kNetwork, 0}},
    {"OkButCutSequence",
     {.status = 200, .body = "[\"\xe2\x82"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     200,
     {},
     {kNetwork, 0}},
    {"NoContent",
     {.status = 204, .body = ""},
     Trouble::None,
     "",
     std::nullopt,
     204,
     {},
     {kNetwork, 0}},
    {"NotFound",
     {.status = 404, .body = "missing"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     404,
     {kNetwork, 404},
     {kNetwork, 404}},
    {"ServerError",
     {.status = 500, .body = "{}"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     500,
     {kNetwork, 500},
     {kNetwork, 500}},
    {"ConnectionRefused",
     {},
     Trouble::ConnectionRefused,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorCannotConnectToHost},
     {kURL, wrenfeather::platform::kURLErrorCannotConnectToHost}},
    {"StallPastTimeOut",
     {.body = R"({"late":true})", .stallSeconds = 20},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorTimedOut},
     {kURL, wrenfeather::platform::kURLErrorTimedOut}},
    {"DroppedMidBody",
     {.body = R"({"cut":"0123456789"})", .closeConnection = true},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorNetworkConnectionLost},
     {kURL, wrenfeather::platform::kURLErrorNetworkConnectionLost}},
    {"DripPastTimeOut",
     {.body = R"({"slow":true})", .endlessBody = true, .dripSeconds = 0.05},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorTimedOut},
     {kURL, wrenfeather::platform::kURLErrorTimedOut}},
    {"RedirectOffTheWeb",
     {.status = 302, .headers = {{"Location", "file:///etc/hostname"}}, .body = ""},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorUnsupportedURL},
     {kURL, wrenfeather::platform::kURLErrorUnsupportedURL}},
    {"RedirectToFtp",
     {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/answer"}}, .body = ""},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorUnsupportedURL},
     {kURL, wrenfeather::platform::kURLErrorUnsupportedURL}},
    {"AnnouncedBodyPastTheCap",
     {.status = 200, .body = std::string(17 * 1024 * 1024, ' ') + "{}"},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorDataLengthExceedsMaximum},
     {kURL, wrenfeather::platform::kURLErrorDataLengthExceedsMaximum}},
    {"EndlessChunkedBody",
     {.status = 200, .endlessBody = true},
     Trouble::None,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorDataLengthExceedsMaximum},
     {kURL, wrenfeather::platform::kURLErrorDataLengthExceedsMaximum}},
    {"BackgroundExpiry",
     {.delaySeconds = 20},
     Trouble::BackgroundExpiry,
     std::nullopt,
     std::nullopt,
     -1,
     {kURL, wrenfeather::platform::kURLErrorCancelled},
     {kURL, wrenfeather::platform::kURLErrorCancelled}},
};

// Each parameter is a pair of a table row and an operation, so a row runs as two separate tests,
// each with a fresh fixture.
class AnswerTableTest : public URLSessionTest,
                        public ::testing::WithParamInterface<std::tuple<AnswerCase, Operation>> {};

TEST_P(AnswerTableTest, GivesResultStatusAndErrorOnceAndEndsTheBackgroundTaskOnce) {
  const auto& [row, operation] = GetParam();
  std::string target = url("/answer");
  if (row.trouble == Trouble::ConnectionRefused) {
    ServiceStandIn gone;  // a port that was just free and is closed again
    gone.start();
    target = gone.baseUrl() + "/answer";
    gone.stop();
  }
  standIn.script("GET", "/answer", row.answer);
  // These rows end by time-out, so the limit drops from 10 seconds to 1. It has to happen here,
  // before the request is sent and before the recorders below are given the callback queue,
  // because it replaces both session objects.
  if (row.answer.stallSeconds > 0 || row.answer.dripSeconds > 0) useStallTimeOut(1.0);

  // Both outcomes are created, but only the one that matches the operation is filled; every later
  // read has to choose by operation in the same way.
  auto text = textOutcome();
  auto parsed = jsonOutcome();
  if (operation == Operation::Text) {
    session->GET(target, recordInto(text, http->callbackQueue()));
  } else {
    session->GETJSON(target, recordInto(parsed, http->callbackQueue()));
  }
  // Expiry has to come after the call above has begun its background task and before the answer.
  // The 20-second delay keeps the request open meanwhile, so the cancel is what ends it.
  if (row.trouble == Trouble::BackgroundExpiry) {
    app()->expireBackgroundTasks();
    pump();
  }
  if (operation == Operation::Text) {
    waitFor(text);
  } else {
    waitFor(parsed);
  }

  const int calls = operation == Operation::Text ? text->callCount() : parsed->callCount();
  const bool onQueue =
      operation == Operation::Text ? text->onCallbackQueue : parsed->onCallbackQueue;
  const long status = operation == Operation::Text ? text->status : parsed->status;
  const wrenfeather::platform::ErrorPtr error =
      operation == Operation::Text ? text->error : parsed->error;
  const ExpectedError expected = operation == Operation::Text ? row.textError : row.jsonError;
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(status, row.status);
  if (operation == Operation::Text) {
    EXPECT_EQ(text->result, row.text);
  } else {
    EXPECT_EQ(parsed->result, row.parsed);
  }
  if (expected.domain == nullptr) {
    EXPECT_EQ(error, nullptr);
  } else {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, expected.domain);
    EXPECT_EQ(error->code, expected.code);
    EXPECT_FALSE(error->description.empty());
    // Codes from 100 up are HTTP statuses and have a fixed wording, for example "Network request
    // error with HTTP status code 404". Code 0 marks an answer that arrived but could not be used;
    // for it, only a non-empty description is required.
    if (expected.domain == kNetwork && expected.code >= 100) {
      EXPECT_EQ(error->description,
                "Network request error with HTTP status code " + std::to_string(expected.code));
    }
    if (expected.code == wrenfeather::platform::kURLErrorDataLengthExceedsMaximum) {
      EXPECT_EQ(error->description, "Maximum file size exceeded");  // curl's own words
    }
    // Picks the redirect rows, whose error must name the refused Location. The lower bound is 301
    // because the row with status 300 has no headers, and at(0) would throw there.
    if (row.answer.status >= 301 && row.answer.status <= 308) {
      EXPECT_THAT(error->description, ::testing::HasSubstr(row.answer.headers.at(0).second));
    }
  }

  // A failure of the transfer or of the HTTP status is logged once; a JSON answer that does not
  // parse is not a failed request.
  const std::vector<std::string> errors = log->messagesAt(WFLogLevelError);
  // -1 counts as failed too. A JSON row with status 200 and a parse error does not, so it expects
  // the success line and no error line.
  const bool failed = row.status < 200 || row.status > 299;
  if (!failed) {
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_THAT(log->messagesAt(WFLogLevelDebug),
                ElementsAre("RQST0001 GET " + target,
                            "RSPN0001 GET SUCCESS " + std::to_string(row.status) + " " + target));
  } else {
    // The description follows the first line after a newline, inside the same message, so a failed
    // request still makes a single log entry.
    const std::string failure = "RSPN0001 GET ERROR " + std::to_string(row.status) + " " + target +
                                "\n" + (error ? error->description : "");
    // ElementsAre also checks the order: the notice about the forced stop is logged first, and the
    // request's own failure follows once its cancelled completion arrives. The task's name is the
    // request number, 1 here.
    if (row.trouble == Trouble::BackgroundExpiry) {
      EXPECT_THAT(errors, ElementsAre(MatchesRegex("Network background task with id [0-9]+ and "
                                                   "name 1 did not complete - forced to stop by "
                                                   "the system"),
                                      failure));
    } else {
      EXPECT_THAT(errors, ElementsAre(failure));
    }
  }

  // Holds for success, failure and expiry alike. Expiry is the delicate case, since both the
  // expiry and the later completion could end the same background task.
  EXPECT_EQ(app()->beganCount(), 1u);
  EXPECT_EQ(app()->endedCount(), 1u);
  EXPECT_EQ(app()->misuseCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTableTest,
                         ::testing::Combine(::testing::ValuesIn(kAnswerCases),
                                            ::testing::Values(Operation::Text, Operation::JSON)),
                         [](const ::testing::TestParamInfo<AnswerTableTest::ParamType>& info) {
                           // Gives names such as "NoContentText" and "NoContentJSON". googletest
                           // requires them to be unique and free of blanks and punctuation.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Operation::Text ? "Text" : "JSON");
                         });

// ---------------------------------------------------------------------------------------------
// What crosses the wire.

TEST_F(URLSessionTest, EachOperationSendsItsMethodBodyAndOnlyTheContentTypeHeader) {
  // The form set encodes what the URI-component set keeps ("!~'()"): the body tells them apart.
  const json payload = {{"text", "a b&c+d!~'()"}, {"n", 1}};
  // The library keeps object keys sorted, so "n" comes before "text" although the payload lists
  // them the other way round. The j delimiters are needed because the text itself contains a
  // parenthesis followed by a quote, which would end a plain raw string early.
  const std::string jsonText = R"j({"n":1,"text":"a b&c+d!~'()"})j";
  // The same JSON text, percent-encoded after "payload=". A blank becomes %20 and not "+", and a
  // real plus sign becomes %2B, so decoding is unambiguous.
  const std::string formBody =
      "payload=%7B%22n%22%3A1%2C%22text%22%3A%22a%20b%26c%2Bd%21%7E%27%28%29%22%7D";
  // JSON has no notation for NaN. The PUT case below expects an empty body for it, not a document
  // with null in its place.
  const json unencodable = {{"nan", std::numeric_limits<double>::quiet_NaN()}};
  const std::string form = "application/x-www-form-urlencoded";
  const std::string plain = "application/json";

  // One row per client call. Every call is reduced to a URL and a text completion, so text and
  // JSON operations share the loop below. A contentType of nullopt means that the header must be
  // absent.
  struct Case {
    const char* method;
    std::function<void(const std::string&, WFTextCompletion)> send;
    std::optional<std::string> contentType;
    std::string body;
  };
  // Adapts a text completion to the JSON signature: a parsed value is turned back into text, and
  // nullopt, status and error pass through unchanged.
  auto asText = [](WFTextCompletion done) {
    return [done](std::optional<json> value, long status, wrenfeather::platform::ErrorPtr error) {
      done(value ? std::optional<std::string>(value->dump()) : std::nullopt, status, error);
    };
  };
  const Case cases[] = {
      {"GET", [&](auto u, auto done) { session->GET(u, done); }, std::nullopt, ""},
      {"GET", [&](auto u, auto done) { session->GETJSON(u, asText(done)); }, std::nullopt, ""},
      {"DELETE", [&](auto u, auto done) { session->DELETE(u, done); }, std::nullopt, ""},
      {"POST", [&](auto u, auto done) { session->POST(u, payload, false, done); }, plain, jsonText},
      {"POST", [&](auto u, auto done) { session->POST(u, payload, true, done); }, form, formBody},
      {"POST",
       [&](auto u, auto done) { session->POSTWithJSONResponse(u, payload, false, asText(done)); },
       plain, jsonText},
      {"POST",
       [&](auto u, auto done) { session->POSTWithJSONResponse(u, payload, true, asText(done)); },
       form, formBody},
      {"PUT", [&](auto u, auto done) { session->PUT(u, payload, done); }, plain, jsonText},
      // An empty PUT still states its length.
      {"PUT", [&](auto u, auto done) { session->PUT(u, unencodable, done); }, plain, ""},
  };

  // Serves both as the path's suffix and as the expected request number. That works because SetUp
  // put the counter at 1 and each case sends exactly one request.
  unsigned number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    ++number;
    standIn.clearRequests();
    const std::string target = url("/wire/" + std::to_string(number));
    auto outcome = textOutcome();
    c.send(target, recordInto(outcome, http->callbackQueue()));
    waitFor(outcome);
    EXPECT_EQ(outcome->status, 200);

    const auto sent = standIn.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, "/wire/" + std::to_string(number));
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("Content-Type"), c.contentType);
    std::set<std::string> names;
    for (const auto& header : sent[0].headers) names.insert(header.first);
    if (c.contentType) {
      EXPECT_EQ(names, (std::set<std::string>{"Content-Length", "Content-Type", "Host"}));
      EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(c.body.size()));
    } else {
      EXPECT_EQ(names, std::set<std::string>{"Host"});
    }
    // Decoding must give back the original object, which checks the encoding independently of the
    // literal above.
    if (c.contentType == form) {
      EXPECT_EQ(decodeFormPayload(sent[0].body), payload);
    }

    // The request line carries the JSON text, never the form-encoded body.
    char prefix[16];
    // "RQST0001 " takes 9 characters and the terminating zero, which fits in 16.
    std::snprintf(prefix, sizeof prefix, "RQST%04u ", number);
    const auto debug = log->linesAt(WFLogLevelDebug);
    // The log is not cleared between cases, so the line is searched for by its number, method and
    // URL instead of being taken by position.
    auto line = std::find_if(debug.begin(), debug.end(), [&](const LogCapture::Line& l) {
      return l.message == prefix + std::string(c.method) + " " + target;
    });
    ASSERT_NE(line, debug.end());
    // The logged payload is a JSON string holding the encoded text, not the object itself. Both
    // the plain and the form variant of POST expect this same string.
    if (c.contentType && !c.body.empty()) {
      EXPECT_EQ(line->payload, json(jsonText));
    } else if (c.contentType) {
      // The PUT that could not be encoded logs an empty string, which differs from the missing
      // payload of a GET or DELETE below.
      EXPECT_EQ(line->payload, json(""));
    } else {
      EXPECT_EQ(line->payload, std::nullopt);
    }
  }
}

TEST_F(URLSessionTest, UnencodablePayloadGoesOutAsAnEmptyBody) {
  const json payload = {{"bad", std::numeric_limits<double>::quiet_NaN()}};
  // Without JSON text a plain POST has an empty body, but the form variant keeps its field name
  // and sends "payload=" with nothing behind it.
  const std::pair<bool, std::string> cases[] = {{false, ""}, {true, "payload="}};
  for (const auto& [isForm, body] : cases) {
    standIn.clearRequests();
    auto outcome = textOutcome();
    session->POST(url("/bad"), payload, isForm, recordInto(outcome, http->callbackQueue()));
    waitFor(outcome);
    const auto sent = standIn.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, body);
  }
  // One line for each of the two cases and nothing more: the request itself still goes out and
  // succeeds, so no failed request is logged.
  EXPECT_THAT(log->messagesAt(WFLogLevelError),
              ElementsAre("The dictionary is not a valid JSON object!",
                          "The dictionary is not a valid JSON object!"));
}

TEST_F(URLSessionTest, AnswerLineNamesTheURLAfterRedirects) {
  standIn.script("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = ""});
  standIn.script("GET", "/new", {.status = 200, .body = "moved"});
  auto outcome = textOutcome();
  session->GET(url("/old"), recordInto(outcome, http->callbackQueue()));
  waitFor(outcome);
  EXPECT_EQ(outcome->result, "moved");
  // A redirect belongs to the request that met it: both lines carry 0001, and the hop to "/new"
  // has no request line of its own.
  EXPECT_THAT(
      log->messagesAt(WFLogLevelDebug),
      ElementsAre("RQST0001 GET " + url("/old"), "RSPN0001 GET SUCCESS 200 " + url("/new")));
}

// ---------------------------------------------------------------------------------------------
// Request numbers.

TEST(URLSessionCounterTest, NumbersRunFromOneTo9999AndWrap) {
  // The number that was set is the first one returned, despite the name of the function. From 9998
  // the sequence is 9998, 9999, 1, 2, so 0 never appears; a start of 10000, past the range, also
  // gives 1 first.
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> cases[] = {
      {1, {1, 2, 3}},
      {9998, {9998, 9999, 1, 2}},
      {10000, {1, 2}},
  };
  for (const auto& [start, expected] : cases) {
    WFURLSession::setCounterForTesting(start);
    std::vector<std::uint32_t> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      got.push_back(WFURLSession::incrementAndGetCounter());
    }
    EXPECT_EQ(got, expected) << "from " << start;
  }
}

TEST(URLSessionCounterTest, ConcurrentCallersNeverShareANumber) {
  // 8 x 1000 numbers, fewer than one lap: each is handed out once. Runs under ThreadSanitizer,
  // where an unlocked read-increment is also reported as a race.
  constexpr int kThreads = 8;
  // The product must stay below 9999. 8000 numbers fit in one lap; with more, numbers would repeat
  // by wrapping and the uniqueness check would fail for correct code.
  constexpr int kPerThread = 1000;
  WFURLSession::setCounterForTesting(1);
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The outer vector has its full size already and each thread appends only to its own entry, so
    // no lock is needed here and the counter is the only thing the threads share. The index t is
    // captured by value because the loop goes on changing it.
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(WFURLSession::incrementAndGetCounter());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint32_t> numbers;
  for (const auto& some : got) numbers.insert(some.begin(), some.end());
  // 8000 different numbers with 1 as the lowest and 8000 as the highest leave no gap: the threads
  // together received exactly 1 to 8000.
  EXPECT_EQ(numbers.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), std::uint32_t{kThreads * kPerThread});
}

TEST_F(URLSessionTest, Request9999IsFollowedByRequest1InTheLogLines) {
  WFURLSession::setCounterForTesting(9999);
  for (int i = 0; i < 2; ++i) {
    auto outcome = textOutcome();
    session->GET(url("/n"), recordInto(outcome, http->callbackQueue()));
    // Waiting inside the loop keeps the order of log lines fixed: the answer to 9999 is logged
    // before request 1 starts. Sent together, the lines could interleave.
    waitFor(outcome);
  }
  EXPECT_THAT(log->messagesAt(WFLogLevelDebug),
              ElementsAre("RQST9999 GET " + url("/n"), "RSPN9999 GET SUCCESS 200 " + url("/n"),
                          "RQST0001 GET " + url("/n"), "RSPN0001 GET SUCCESS 200 " + url("/n")));
}

// ---------------------------------------------------------------------------------------------
// Many callers at once.

TEST_F(URLSessionTest, ConcurrentCallersEachGetOneAnswerAndTheirOwnNumber) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::vector<std::shared_ptr<Outcome<std::string>>> outcomes;
  // All outcomes exist before the first thread starts, so the threads only read this vector and
  // need no lock for it.
  for (int i = 0; i < kThreads * kPerThread; ++i) outcomes.push_back(textOutcome());
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives every request its own index from 0 to 39: the fourth request of thread 2, with i
        // at 3, sends 2 * 10 + 3 = 23.
        const int index = t * kPerThread + i;
        session->POST(url("/many"), {{"index", index}}, true,
                      recordInto(outcomes[index], http->callbackQueue()));
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [](const auto& o) { return o->callCount() > 0; });
      },
      kAnswerWait));
  // The wait above ends at the first completion of every request. Draining the queue gives a
  // second one the chance to run, and the check for exactly one call would then see it.
  http->callbackQueue()->barrier();

  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome->callCount(), 1);
    EXPECT_EQ(outcome->status, 200);
  }
  std::set<int> indexes;
  for (const auto& request : standIn.requests()) {
    // Reads the index back from what arrived at the server. Two requests that carried the same
    // body would collapse into one entry and leave the set too small.
    indexes.insert(decodeFormPayload(request.body).value("index", -1));
  }
  EXPECT_EQ(indexes.size(), outcomes.size());
  std::set<std::string> numbers;
  for (const auto& message : log->messagesAt(WFLogLevelDebug)) {
    // "RQST0001" is 8 characters long. Only request lines are taken, since the answer lines repeat
    // the same numbers.
    if (message.rfind("RQST", 0) == 0) numbers.insert(message.substr(0, 8));
  }
  EXPECT_EQ(numbers.size(), outcomes.size());
  EXPECT_EQ(app()->endedCount(), outcomes.size());
  EXPECT_EQ(app()->misuseCount(), 0u);
}

// Answers that finish together reach the callback queue together: a completion that throws
// must keep neither the others nor later tasks of the queue from running.
TEST_F(URLSessionTest, ACompletionThatThrowsStopsNoOtherCompletion) {
  // The requests go straight to the HTTP session and not through the client, so the exception
  // leaves the very completion that the session calls.
  constexpr int kRequests = 60;
  std::mutex mutex;
  std::vector<int> runs(kRequests, 0);
  int total = 0;
  for (int i = 0; i < kRequests; ++i) {
    wrenfeather::platform::HTTPRequest request;
    request.url = url("/many");
    auto task = http->dataTask(std::move(request), [&, i](auto, auto response, auto error) {
      {
        // The run is counted before the throw further down, and the inner block releases the mutex
        // before any check or exception.
        std::lock_guard<std::mutex> lock(mutex);
        ++runs[i];
        ++total;
      }
      EXPECT_EQ(error, nullptr);
      EXPECT_TRUE(response.has_value());
      // Every third request throws: 0, 3 and so on up to 57, 20 of the 60. They are spread out so
      // that throwing and normal completions can end up side by side in the queue.
      if (i % 3 == 0) throw std::runtime_error("a host callback failed");
    });
    ASSERT_NE(task, nullptr);
    task->resume();
  }
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return total >= kRequests;
      },
      kAnswerWait));
  http->callbackQueue()->barrier();
  // A separate proof that the queue survived: sync returns only after the task has run, so the
  // flag can be read directly afterwards.
  bool laterTaskRan = false;
  http->callbackQueue()->sync([&] { laterTaskRan = true; });
  EXPECT_TRUE(laterTaskRan);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(total, kRequests);
  // The total alone could hide one completion that ran twice and another that never ran, so each
  // request is also checked by itself.
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(runs[i], 1) << "request " << i;
}

// ---------------------------------------------------------------------------------------------
// What the session makes, and when.

// Threads of this process named `name`.
std::size_t threadsNamed(const std::string& name) {
  // Linux lists each thread of the process as a directory whose "comm" file holds its name, cut to
  // 15 characters; "wf-http-curl" has 12 and stays whole. A thread that ends between the listing
  // and the read gives an empty text and is not counted.
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name ? 1 : 0;
  }
  return count;
}

TEST_F(URLSessionTest, CurlWorkerStartsWithTheFirstRequest) {
  // The checks compare with this count and not with zero, so worker threads that exist already do
  // not disturb them.
  const std::size_t before = threadsNamed("wf-http-curl");
  auto idle = wrenfeather::platform::makeCurlHTTPSession({});
  auto client = std::make_shared<WFURLSession>(idle, app());
  EXPECT_EQ(threadsNamed("wf-http-curl"), before) << "a session that never sent made a worker";

  auto outcome = textOutcome();
  client->GET(url("/first"), recordInto(outcome, idle->callbackQueue()));
  // waitFor does not fit here, because it drains the queue of the fixture's session and this
  // request runs on another one.
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return outcome->callCount() > 0; },
                                                        kAnswerWait));
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(threadsNamed("wf-http-curl"), before + 1);
}

// The session hands curl only a short line of requests per host and keeps the rest waiting: a
// host that answers slowly must hold up neither a request to another host nor a cancel of a
// request still waiting its turn.
TEST_F(URLSessionTest, ABusyHostHoldsUpNeitherAnotherHostNorACancel) {
  useStallTimeOut(120.0);  // the slow answers must still be pending when the test ends them
  ServiceStandIn slow;
  slow.start();
  slow.setDefaultAnswer({.body = "{}", .delaySeconds = 120.0});

  // Three times what curl is handed per host (twice its connections).
  const std::size_t count =
      6 * static_cast<std::size_t>(http->configuration().maximumConnectionsPerHost);
  // Collects the ends of all slow requests. The completions share ownership of it, so one that
  // runs late still has a place to write.
  struct Ends {
    std::mutex mutex;
    std::vector<wrenfeather::platform::ErrorPtr> errors;
    std::size_t calls = 0;
  };
  auto ends = std::make_shared<Ends>();
  std::vector<std::shared_ptr<wrenfeather::platform::DataTask>> tasks;
  for (std::size_t i = 0; i < count; ++i) {
    wrenfeather::platform::HTTPRequest request;
    request.url = slow.baseUrl() + "/slow/" + std::to_string(i);
    tasks.push_back(http->dataTask(std::move(request),
                                   [ends](auto, auto, wrenfeather::platform::ErrorPtr error) {
                                     std::lock_guard<std::mutex> lock(ends->mutex);
                                     ++ends->calls;
                                     ends->errors.push_back(std::move(error));
                                   }));
    tasks.back()->resume();
  }
  // Waits until the slow host has received a request on as many connections as it is allowed.
  // Before that, the request to the other host might pass simply because the line was not yet
  // full.
  ASSERT_TRUE(slow.waitForRequests(
      static_cast<std::size_t>(http->configuration().maximumConnectionsPerHost), kAnswerWait));

  auto outcome = textOutcome();
  session->GET(url("/other-host"), recordInto(outcome, http->callbackQueue()));
  waitFor(outcome);
  EXPECT_EQ(outcome->status, 200);
  {
    // The block ends the lock before the cancel below; the completions need the same mutex to
    // record their end.
    std::lock_guard<std::mutex> lock(ends->mutex);
    EXPECT_EQ(ends->calls, 0u) << "a slow answer ended before the test cancelled it";
  }

  // The last one is still waiting its turn: cancelled, it ends at once, alone.
  tasks.back()->cancel();
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(ends->mutex);
        return ends->calls > 0;
      },
      kAnswerWait));
  http->callbackQueue()->barrier();
  {
    // Exactly one: the cancel must end its own task and leave the others pending.
    std::lock_guard<std::mutex> lock(ends->mutex);
    EXPECT_EQ(ends->calls, 1u);
  }

  // Those handed to curl and those still waiting end alike, each once, long before the answers.
  for (const auto& task : tasks) task->cancel();
  // All tasks were just cancelled, including the last one for a second time.
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(ends->mutex);
        return ends->calls >= count;
      },
      kAnswerWait));
  http->callbackQueue()->barrier();
  std::lock_guard<std::mutex> lock(ends->mutex);
  // Equality, not a lower bound: the task cancelled twice must not have completed twice.
  EXPECT_EQ(ends->calls, count);
  for (const auto& error : ends->errors) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, wrenfeather::platform::kURLErrorDomain);
    EXPECT_EQ(error->code, wrenfeather::platform::kURLErrorCancelled);
  }
  slow.stop();
}

// A session that answers every request with one status, on its own queue: statuses below 200
// never reach the client through curl, which reads them as interim answers.
class FixedStatusSession final : public wrenfeather::platform::HTTPSession {
 public:
  // Sets up only the queue and the status. The same queue serves as callbackQueue and runs the
  // completions, which keeps to the contract the client relies on.
  explicit FixedStatusSession(long status)
      : status_(status),
        queue_(wrenfeather::platform::Dispatch::makeSerialQueue("test.fixed.status")) {}

  std::shared_ptr<wrenfeather::platform::DataTask> dataTask(
      wrenfeather::platform::HTTPRequest request,
      wrenfeather::platform::DataTaskCompletion completion) override {
    // Nothing is queued yet: as with the real session, a task does its work only once resume is
    // called.
    return std::make_shared<Task>(queue_, std::move(request.url), status_, std::move(completion));
  }
  std::shared_ptr<wrenfeather::platform::Queue> callbackQueue() const override { return queue_; }
  const wrenfeather::platform::HTTPSessionConfiguration& configuration() const override {
    return configuration_;
  }

 private:
  class Task final : public wrenfeather::platform::DataTask {
   public:
    Task(std::shared_ptr<wrenfeather::platform::Queue> queue, std::string url, long status,
         wrenfeather::platform::DataTaskCompletion completion)
        : queue_(std::move(queue)),
          url_(std::move(url)),
          status_(status),
          completion_(std::move(completion)) {}
    // A constant will do, because the test makes a new session for each status and sends one
    // request through it.
    std::uint64_t taskIdentifier() const override { return 1; }
    void resume() override {
      // The queued work takes copies of the URL, the status and the completion and does not refer
      // to the task, so the task may be gone by the time it runs.
      queue_->async([url = url_, status = status_, completion = completion_] {
        wrenfeather::platform::HTTPResponse response;
        response.statusCode = status;
        response.url = url;
        // Well-formed JSON for every status, so a failed outcome can come only from the status and
        // not from parsing.
        const std::string body = "[1]";
        completion(std::vector<std::uint8_t>(body.begin(), body.end()), response, nullptr);
      });
    }
    void cancel() override {}

   private:
    std::shared_ptr<wrenfeather::platform::Queue> queue_;
    std::string url_;
    long status_;
    wrenfeather::platform::DataTaskCompletion completion_;
  };

  long status_;
  std::shared_ptr<wrenfeather::platform::Queue> queue_;
  wrenfeather::platform::HTTPSessionConfiguration configuration_;
};

TEST_F(URLSessionTest, StatusesAtTheEdgesOfSuccess) {
  // 200-299 succeed; 199 and 300 fail with their status (299 and 300 also cross the wire in the
  // answer table).
  const std::pair<long, bool> cases[] = {{199, false}, {200, true}, {299, true}, {300, false}};
  for (const auto& [status, succeeds] : cases) {
    SCOPED_TRACE(status);
    auto fixed = std::make_shared<FixedStatusSession>(status);
    WFURLSession client(fixed, app());
    auto outcome = jsonOutcome();
    // The address is never contacted, since the fixed session opens no connection; it only has to
    // be a URL.
    client.GETJSON("http://127.0.0.1:9/edge", recordInto(outcome, fixed->callbackQueue()));
    // The completion runs on this serial queue, so a barrier is enough here and no timed wait is
    // needed.
    fixed->callbackQueue()->barrier();
    ASSERT_EQ(outcome->callCount(), 1);
    EXPECT_EQ(outcome->status, status);
    if (succeeds) {
      // In braces this is the array [1], matching the body "[1]", and not the number 1.
      EXPECT_EQ(outcome->result, json{1});
      EXPECT_EQ(outcome->error, nullptr);
    } else {
      EXPECT_EQ(outcome->result, std::nullopt);
      ASSERT_NE(outcome->error, nullptr);
      EXPECT_EQ(outcome->error->domain, kNetwork);
      EXPECT_EQ(outcome->error->code, status);
    }
  }
}

// One session sends request after request, so each reuses the handle of the one before: a
// request of the same method and headers keeps the handle's set-up and changes only its URL and
// body; any other starts from a reset handle. Nothing of one request (its body or length, a
// method a redirect switched to, a header, a failure) may reach the next.
TEST_F(URLSessionTest, ReusedHandlesCarryNothingOfOneRequestIntoTheNext) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const Headers formExtra = {{"Content-Type", "application/x-www-form-urlencoded"},
                             {"X-Extra", "1"}};
  const Headers plain = {{"Content-Type", "application/json"}};
  const Headers extra = {{"X-Extra", "1"}};
  standIn.script("POST", "/see-other", {.status = 303, .headers = {{"Location", "/landing"}}});
  // The server reads the request before it breaks off its answer, so the row for this path expects
  // an error and yet one recorded request.
  standIn.script("POST", "/dropped", {.body = std::string(4096, 'x'), .closeConnection = true});

  // One request as the server must see it. A case lists several when a redirect makes curl send
  // more than one.
  struct Sent {
    std::string method;
    std::string path;
    std::string body;
    std::set<std::string> headerNames;
  };
  // The order of the rows is part of the test, because each one leaves something on the handle
  // that the next must not show: a long body before a short one, a method switched to GET, a
  // broken transfer, an extra header.
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    std::string body;
    bool fails;
    std::vector<Sent> sent;
  };
  const std::set<std::string> withBody = {"Content-Length", "Content-Type", "Host"};
  const std::set<std::string> bare = {"Host"};
  // For the GET that follows the 303: the Content-Type set by the request stays, but without a
  // body there is no Content-Length.
  const std::set<std::string> typed = {"Content-Type", "Host"};
  const Case cases[] = {
      {"POST",
       "/long",
       form,
       std::string(3000, 'a'),
       false,
       {{"POST", "/long", std::string(3000, 'a'), withBody}}},
      // A shorter body: its own length, not the last one's.
      {"POST", "/short", form, "b", false, {{"POST", "/short", "b", withBody}}},
      // curl follows a 303 with a GET (the request's own headers go along): the next request of
      // this shape is a POST again.
      {"POST",
       "/see-other",
       form,
       "c",
       false,
       {{"POST", "/see-other", "c", withBody}, {"GET", "/landing", "", typed}}},
      {"POST", "/after-redirect", form, "d", false, {{"POST", "/after-redirect", "d", withBody}}},
      {"POST", "/dropped", form, "e", true, {{"POST", "/dropped", "e", withBody}}},
      {"POST", "/after-failure", form, "f", false, {{"POST", "/after-failure", "f", withBody}}},
      {"POST",
       "/extra",
       formExtra,
       "g",
       false,
       {{"POST", "/extra", "g", {"Content-Length", "Content-Type", "Host", "X-Extra"}}}},
      {"POST", "/without-extra", form, "h", false, {{"POST", "/without-extra", "h", withBody}}},
      {"PUT", "/put", plain, "i", false, {{"PUT", "/put", "i", withBody}}},
      // An empty PUT still states its length.
      {"PUT",
       "/empty-put",
       plain,
       "",
       false,
       {{"PUT", "/empty-put", "", {"Content-Length", "Content-Type", "Host"}}}},
      {"DELETE", "/delete", {}, "", false, {{"DELETE", "/delete", "", bare}}},
      {"GET", "/get-extra", extra, "", false, {{"GET", "/get-extra", "", {"Host", "X-Extra"}}}},
      {"GET", "/get", {}, "", false, {{"GET", "/get", "", bare}}},
      {"POST", "/last", form, "j", false, {{"POST", "/last", "j", withBody}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Recorded requests are compared by position below, so those of the previous case have to go
    // first.
    standIn.clearRequests();
    wrenfeather::platform::HTTPRequest request;
    request.url = url(c.path);
    request.method = c.method;
    request.headers = c.headers;
    request.body.assign(c.body.begin(), c.body.end());
    // Only the count, status and error are used; the result stays empty, since the bodies that
    // matter here are those the server received.
    auto ended = std::make_shared<Outcome<long>>();
    auto task =
        http->dataTask(std::move(request),
                       [ended](auto, std::optional<wrenfeather::platform::HTTPResponse> response,
                               wrenfeather::platform::ErrorPtr error) {
                         std::lock_guard<std::mutex> lock(ended->mutex);
                         ++ended->calls;
                         // -1 is recorded when there is no response, so a missing answer can never
                         // pass for a status of 200.
                         ended->status = response ? response->statusCode : -1;
                         ended->error = std::move(error);
                       });
    task->resume();
    waitFor(ended);
    EXPECT_EQ(ended->error != nullptr, c.fails);
    if (!c.fails) EXPECT_EQ(ended->status, 200);

    const auto recorded = standIn.requests();
    ASSERT_EQ(recorded.size(), c.sent.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(recorded[i].method, c.sent[i].method);
      EXPECT_EQ(recorded[i].path, c.sent[i].path);
      EXPECT_EQ(recorded[i].body, c.sent[i].body);
      std::set<std::string> names;
      for (const auto& header : recorded[i].headers) names.insert(header.first);
      EXPECT_EQ(names, c.sent[i].headerNames);
      // The announced length must be that of this request's body: 3000 for "/long" and then 1 for
      // "/short". A length left over from the first would fail here.
      if (c.sent[i].headerNames.count("Content-Length") > 0) {
        EXPECT_EQ(recorded[i].header("Content-Length"), std::to_string(c.sent[i].body.size()));
      }
    }
  }
}

// What one GET of a URL came to: the targets the server saw, and the effective URL or curl's code.
struct URLReading {
  // As sent in the request line, in order. A followed redirect gives two entries, and a URL that
  // curl refuses to use gives none.
  std::vector<std::string> targets;
  std::string effectiveURL;
  long curlCode = 0;  // 0: an answer came

  // Compares all three fields, so a URL that reaches the right place but reports a different final
  // address still counts as a difference.
  bool operator==(const URLReading&) const = default;
};

// googletest uses this to show both readings when a comparison fails.
std::ostream& operator<<(std::ostream& out, const URLReading& reading) {
  out << "{targets:";
  for (const auto& target : reading.targets) out << " " << target;
  return out << ", url: " << reading.effectiveURL << ", curl code: " << reading.curlCode << "}";
}

// curl takes a returned count that differs from the bytes offered as a write error and stops the
// transfer, so the full size is reported. Without a callback curl would print the body to standard
// output.
size_t discardBytes(char*, size_t size, size_t count, void*) { return size * count; }

// A handle carries request after request, and its URL is parsed once for all of them: each URL must
// still reach the server, redirect and fail exactly as curl reads it given as text, on a fresh
// handle, on the same handle again and after another URL.
TEST_F(URLSessionTest, RequestsOnAKeptHandleGoWhereCurlReadsTheirURL) {
  standIn.script("GET", "/moved",
                 {.status = 302, .headers = {{"Location", "/moved-to?from=moved"}}});
  // Held for the whole test, so libcurl stays initialised while the test uses handles of its own
  // beside the session's.
  const auto curlGlobal = wrenfeather::platform::retainCurlGlobal();
  const std::string base = standIn.baseUrl();
  // Host and port without the scheme, for rows that need another scheme, none at all, or a user
  // name in front.
  const std::string authority = base.substr(std::string("http://").size());
  // Covers spellings that a separate parsing step could change: dot segments, percent codes,
  // fragments, an empty query, a scheme in capitals. The first URL returns at the end, after an
  // invalid and an empty one, to show that failures leave nothing behind on the handle.
  const std::vector<std::string> urls = {
      base + "/events?app_key=abc",
      base + "/a/../b/./c",
      base + "/%7euser?x=%41&y",
      base + "/fragment#part",
      base,
      base + "/empty-query?",
      "HTTP://" + authority + "/Upper/Case",
      authority + "/no-scheme",
      "http://user:secret@" + authority + "/credentials",
      base + "/moved",
      base + "/with space",
      base + "/query?with space",
      base + "/r\xc3\xa9sum\xc3\xa9",
      "ftp://" + authority + "/other-scheme",
      "http://[::1:1/unclosed",
      "",
      base + "/events?app_key=abc",
  };

  // The reference reading: the URL is given as plain text to a new handle, with nothing left from
  // an earlier request.
  const auto byCurl = [&](const std::string& text) {
    standIn.clearRequests();
    URLReading reading;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, text.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The reference has to be limited to web schemes as well. Otherwise curl would attempt the ftp
    // row, and the two codes could not be compared.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardBytes);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    reading.curlCode = curl_easy_perform(easy);
    char* effective = nullptr;
    // The effective URL is kept only after a success. bySession fills it only when there is an
    // answer, so both readings leave it empty on failure.
    if (reading.curlCode == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      // The pointer belongs to the handle and becomes invalid with the cleanup below, so the text
      // is copied now.
      reading.effectiveURL = effective;
    }
    curl_easy_cleanup(easy);
    for (const auto& request : standIn.requests()) reading.targets.push_back(request.target());
    return reading;
  };
  // Sends the same URL through the fixture's session, which is the same object for all rows, and
  // brings the outcome into the form that byCurl returns.
  const auto bySession = [&](const std::string& text) {
    standIn.clearRequests();
    URLReading reading;
    auto ended = std::make_shared<Outcome<long>>();
    wrenfeather::platform::HTTPRequest request;
    request.url = text;
    http->dataTask(
            std::move(request),
            [ended, &reading](auto, std::optional<wrenfeather::platform::HTTPResponse> answer,
                              wrenfeather::platform::ErrorPtr error) {
              std::lock_guard<std::mutex> lock(ended->mutex);
              if (answer) reading.effectiveURL = answer->url;
              // A missing entry gives -1, which is no curl code, so an error without its code
              // shows up as a mismatch.
              if (error) reading.curlCode = error->userInfo.value("CURLcode", -1L);
              ++ended->calls;
            })
        ->resume();
    waitFor(ended);
    for (const auto& request : standIn.requests()) reading.targets.push_back(request.target());
    return reading;
  };

  for (const auto& text : urls) {
    SCOPED_TRACE("URL \"" + text + "\"");
    const URLReading expected = byCurl(text);
    // The session's previous request was for the preceding row's URL, so this call has to change
    // the URL. The next one repeats it unchanged.
    EXPECT_EQ(bySession(text), expected) << "after another URL";
    EXPECT_EQ(bySession(text), expected) << "again on the same handle";
  }
}

// A loopback server that answers each request it reads with the next of its canned byte strings,
// exactly as written (status lines, spacing and all), keeping the connection while the client
// does.
class CannedAnswers {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads back which it
  // was. If any step fails, port_ stays 0 and no thread is started.
  explicit CannedAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started only once the socket is listening, so a client that connects right after
    // construction is not refused.
    server_ = std::thread([this] { serve(); });
  }

  // The shutdown wakes a thread that is blocked in accept. The join comes before the close, so the
  // descriptor cannot be closed, and its number reused, while the thread still works with it.
  ~CannedAnswers() {
    ::shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Reads one request (its head, and a body of the length it announces); false at its end.
  static bool readRequest(int connection) {
    // Reads byte by byte in order to stop exactly behind the blank line; a larger read could
    // swallow part of the body, which is counted off separately.
    std::string head;
    char byte = 0;
    // The size check comes first because size() - 4 would wrap around on a shorter string and
    // compare would then throw.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      pollfd ready{connection, POLLIN, 0};
      // Gives up after 30 seconds of silence, and also when the client closes, so a connection
      // without a further request does not hold the thread forever.
      if (::poll(&ready, 1, 30'000) != 1 || ::recv(connection, &byte, 1, 0) != 1) return false;
      head.push_back(byte);
    }
    std::smatch length;
    std::size_t remaining = 0;
    // Matches the name in any case and needs the line break on both sides. Without such a header
    // the remaining length stays 0 and the request is taken to have no body.
    if (std::regex_search(head, length,
                          std::regex("\r\nContent-Length: *([0-9]+)\r\n", std::regex::icase))) {
      remaining = std::stoul(length[1]);
    }
    for (; remaining > 0; --remaining) {
      if (::recv(connection, &byte, 1, 0) != 1) return false;
    }
    return true;
  }

  void serve() {
    // Counts across connections, not per connection: when the client opens a new one after a
    // redirect, it still receives the next answer in line.
    std::size_t next = 0;
    while (next < answers_.size()) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      // Also the way out when the destructor shuts the listener down before all answers have been
      // used.
      if (connection < 0) return;
      while (next < answers_.size() && readRequest(connection)) {
        const std::string& answer = answers_[next++];
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test process. With it the call fails and the loop moves on to the next
        // connection.
        if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(connection);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::thread server_;
};

// The callback receives the header lines of the final answer only (not of a redirect, nor of an
// interim 100 Continue), in the order they came, names as written and values without the
// surrounding blanks; and the URL the final answer came from.
TEST_F(URLSessionTest, AnswerHeadersAreThoseOfTheFinalAnswerAsTheyCame) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Each string in answers is sent for one request. AfterRedirect has two strings because the
  // client asks twice; AfterContinue has one string with two heads, since the interim answer needs
  // no request of its own.
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    Headers headers;
    const char* finalPath;
  };
  // The OneAnswer row holds the parsing rules: "   b c  " becomes "b c" with its inner blank kept,
  // a tab is trimmed like a blank, an empty value stays in the list, only the first colon
  // separates, and a repeated name gives two entries.
  const Case cases[] = {
      {"OneAnswer",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nx-lower: a\r\nX-Spaced:   b c  \r\n"
        "X-Tab:\tt\r\nX-Empty:\r\nX-Colon: http://h:1/p\r\nX-Twice: 1\r\nX-Twice: 2\r\n\r\nok"},
       {{"Content-Length", "2"},
        {"x-lower", "a"},
        {"X-Spaced", "b c"},
        {"X-Tab", "t"},
        {"X-Empty", ""},
        {"X-Colon", "http://h:1/p"},
        {"X-Twice", "1"},
        {"X-Twice", "2"}},
       "/start"},
      {"AfterRedirect",
       {"HTTP/1.1 302 Found\r\nLocation: /final\r\nX-Gone: 1\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok"},
       {{"X-Final", "yes"}, {"Content-Length", "2"}},
       "/final"},
      {"AfterContinue",
       {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nok"},
       {{"X-After", "1"}, {"Content-Length", "2"}},
       "/start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedAnswers server(c.answers);
    wrenfeather::platform::HTTPRequest request;
    request.url = server.url("/start");
    request.method = "POST";
    request.body = {'b'};
    // Keeps the whole response, headers and URL included, which the Outcome template has no place
    // for.
    struct Received {
      std::mutex mutex;
      int calls = 0;
      std::optional<wrenfeather::platform::HTTPResponse> response;
      wrenfeather::platform::ErrorPtr error;
    };
    auto received = std::make_shared<Received>();
    auto task =
        http->dataTask(std::move(request),
                       [received](auto, std::optional<wrenfeather::platform::HTTPResponse> response,
                                  wrenfeather::platform::ErrorPtr error) {
                         std::lock_guard<std::mutex> lock(received->mutex);
                         ++received->calls;
                         received->response = std::move(response);
                         received->error = std::move(error);
                       });
    task->resume();
    ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
        [&] {
          std::lock_guard<std::mutex> lock(received->mutex);
          return received->calls > 0;
        },
        kAnswerWait));
    std::lock_guard<std::mutex> lock(received->mutex);
    // The message after the assertion is evaluated only if it fails, so the null error of a good
    // answer is never dereferenced.
    ASSERT_EQ(received->error, nullptr) << received->error->description;
    ASSERT_TRUE(received->response.has_value());
    EXPECT_EQ(received->response->statusCode, 200);
    // Compares lists, so order, spelling and repeated names all count; a leftover X-Gone or
    // X-Interim would make the list too long.
    EXPECT_EQ(received->response->headers, c.headers);
    EXPECT_EQ(received->response->url, server.url(c.finalPath));
  }
}

}  // namespace
