// The background task each request holds: ended once, and what the system's expiry does
// depending on when it comes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "Core/Networking/WFURLSession.h"
#include "LogCapture.h"
#include "Platform/Dispatch.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr double kAnswerWait = 30.0;  // real seconds; answers normally take milliseconds

// When the system's expiry comes.
enum class Expiry {
  Normal,       // while the request waits for its answer
  InsideBegin,  // from within beginBackgroundTask, before the client holds the identifier
  Late,         // after the answer ended the task (the platform picked the handler up before)
};

struct BackgroundCase {
  const char* name;
  Expiry expiry;
  double answerDelay;  // real seconds before the stand-in answers
  long status;         // what the callback receives
  bool expiryLogged;
};

void PrintTo(const BackgroundCase& row, std::ostream* os) { *os << row.name; }

const BackgroundCase kBackgroundCases[] = {
    // The system stops a request still waiting for its answer.
    {"ExpiryBeforeTheAnswer", Expiry::Normal, 20.0, -1, true},
    // The expiry comes before the client holds the identifier: it must still name the task and
    // end it, not id 0 and never.
    {"ExpiryBeforeTheIdentifierIsKnown", Expiry::InsideBegin, 20.0, -1, true},
    // The answer came first and ended the task: a late expiry neither logs nor cancels.
    {"ExpiryAfterTheAnswer", Expiry::Late, 0.0, 200, false},
};

class URLSessionBackgroundTaskTest : public PlatformFixture,
                                     public ::testing::WithParamInterface<BackgroundCase> {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    standIn.start();
    log = LogCapture::install();
  }
  void TearDown() override {
    standIn.stop();
    PlatformFixture::TearDown();
  }

  ServiceStandIn standIn;
  std::shared_ptr<LogCapture> log;
};

TEST_P(URLSessionBackgroundTaskTest, EndsTheTaskOnceAndLogsAnExpiryOnlyWhenItStoppedTheRequest) {
  const BackgroundCase& row = GetParam();
  standIn.script("GET", "/bg", {.status = 200, .body = "done", .delaySeconds = row.answerDelay});
  app()->setExpireWhileBeginning(row.expiry == Expiry::InsideBegin);
  app()->setKeepHandlersAfterEnd(row.expiry == Expiry::Late);
  wrenfeather::platform::HTTPSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 30.0;
  auto http = wrenfeather::platform::makeCurlHTTPSession(configuration);
  WFURLSession session(http, app());

  std::mutex mutex;
  int calls = 0;
  long status = 0;
  wrenfeather::platform::ErrorPtr error;
  const std::string url = standIn.baseUrl() + "/bg";
  session.GET(url, [&](std::optional<std::string>, long s, wrenfeather::platform::ErrorPtr e) {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    status = s;
    error = std::move(e);
  });
  if (row.expiry == Expiry::Normal) {
    app()->expireBackgroundTasks();
    pump();
  }
  auto called = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return calls > 0;
  };
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(called, kAnswerWait));
  http->callbackQueue()->barrier();
  if (row.expiry == Expiry::Late) {
    EXPECT_EQ(app()->expireEndedTasks(), 1u);
  }
  http->callbackQueue()->barrier();  // a second completion would show now
  pump();

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, row.status);
  const auto errors = log->messagesAt(WFLogLevelError);
  if (row.expiryLogged) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, wrenfeather::platform::kURLErrorCancelled);
    EXPECT_THAT(errors, ElementsAre("Network background task with id 1 and name 1 did not "
                                    "complete - forced to stop by the system",
                                    "RSPN0001 GET ERROR -1 " + url + "\n" + error->description));
  } else {
    EXPECT_EQ(error, nullptr);
    EXPECT_THAT(errors, IsEmpty());
  }
  EXPECT_EQ(app()->beganCount(), 1u);
  EXPECT_EQ(app()->endedCount(), 1u);
  EXPECT_EQ(app()->misuseCount(), 0u);
  EXPECT_EQ(app()->expiredNotEndedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Expiry, URLSessionBackgroundTaskTest,
                         ::testing::ValuesIn(kBackgroundCases),
                         [](const ::testing::TestParamInfo<BackgroundCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
