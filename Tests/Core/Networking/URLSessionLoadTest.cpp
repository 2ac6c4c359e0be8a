// The HTTP client under load and faults: many requests in flight through one client over the
// libcurl session, against the loopback stand-in, with answers mixed from successes, client and
// server errors, stalls past the time-out and connections dropped mid-body, and background
// time expiring while answers still arrive.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/WFError.h"
#include "Platform/Dispatch.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"

using nlohmann::json;

namespace {

constexpr double kLoadWait = 90.0;  // real seconds; the whole load normally takes a few
constexpr const char* kBody = R"({"ok":true})";

// One kind of request of the mix: how it is sent, what the stand-in answers, what must come back.
enum class Send { Get, GetJSON, PostForm, PostJSON, Put, Delete };

struct Kind {
  const char* path;
  Send send;
  StandInAnswer answer;
  long status;
  const char* errorDomain;  // nullptr: success
  long errorCode;
};

const char* const kNetwork = WFErrorDomainNetwork;
const char* const kURL = wrenfeather::platform::kURLErrorDomain;

// Twenty kinds; request i is of kind i % 20. Stalls last well past the time-out.
const std::array<Kind, 20> kKinds = {{
    {"/ok/0", Send::Get, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/1", Send::Get, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/2", Send::GetJSON, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/3", Send::GetJSON, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/4", Send::PostForm, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/5", Send::PostJSON, {.status = 201, .body = kBody}, 201, nullptr, 0},
    {"/ok/6", Send::Put, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/7", Send::Delete, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/8", Send::Get, {.status = 204, .body = ""}, 204, nullptr, 0},
    {"/ok/9", Send::GetJSON, {.status = 204, .body = ""}, 204, kNetwork, 0},
    {"/ok/10", Send::Get, {.status = 200, .body = kBody}, 200, nullptr, 0},
    {"/ok/11", Send::PostForm, {.status = 202, .body = kBody}, 202, nullptr, 0},
    {"/ok/12",
     Send::GetJSON,
     {.status = 200, .body = "not json"},
     200,
     wrenfeather::platform::kCocoaErrorDomain,
     wrenfeather::platform::kPropertyListReadCorruptError},
    {"/fail/13", Send::Get, {.status = 404, .body = "missing"}, 404, kNetwork, 404},
    {"/fail/14", Send::PostJSON, {.status = 400, .body = "{}"}, 400, kNetwork, 400},
    {"/fail/15", Send::GetJSON, {.status = 500, .body = "{}"}, 500, kNetwork, 500},
    {"/fail/16", Send::Delete, {.status = 503, .body = ""}, 503, kNetwork, 503},
    {"/fail/17", Send::Put, {.status = 401, .body = "{}"}, 401, kNetwork, 401},
    {"/stall/18",
     Send::Get,
     {.body = kBody, .stallSeconds = 6.0},
     -1,
     kURL,
     wrenfeather::platform::kURLErrorTimedOut},
    {"/drop/19",
     Send::GetJSON,
     {.body = R"({"cut":"0123456789abcdef"})", .closeConnection = true},
     -1,
     kURL,
     wrenfeather::platform::kURLErrorNetworkConnectionLost},
}};

// What the completions of one run delivered.
struct Outcomes {
  explicit Outcomes(std::size_t count) : calls(count), offQueue(0), records(count) {}

  struct Record {
    long status = 0;
    wrenfeather::platform::ErrorPtr error;
    bool hasResult = false;
  };

  std::vector<std::atomic<int>> calls;
  std::atomic<int> offQueue;
  std::atomic<std::size_t> finished{0};
  std::mutex mutex;
  std::vector<Record> records;

  void record(std::size_t index, long status, wrenfeather::platform::ErrorPtr error,
              bool hasResult) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      records[index] = {status, std::move(error), hasResult};
    }
    if (calls[index].fetch_add(1) == 0) finished.fetch_add(1);
  }
};

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

class URLSessionLoadTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Only failures are logged: the load is about completions, not log lines.
    WFLog::sharedInstance()->setLogLevel(WFLogLevelError);
    for (const Kind& kind : kKinds) standIn.script("*", kind.path, kind.answer);
    standIn.script("*", "/slow/.*", {.status = 200, .body = kBody, .delaySeconds = 0.2});
    standIn.start();
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    // Long enough that a loaded machine does not turn a slow answer into a time-out.
    configuration.timeoutIntervalForRequest = 2.5;
    // Enough connections to overlap the stalls, few enough for the stand-in's 64 threads.
    configuration.maximumConnectionsPerHost = 16;
    http = wrenfeather::platform::makeCurlHTTPSession(configuration);
    session = std::make_shared<WFURLSession>(http, app());
  }

  void TearDown() override {
    session.reset();
    http.reset();
    standIn.stop();
    PlatformFixture::TearDown();
  }

  // Starts request `index` of kind `kind` at `path`; the returned task is only watched.
  std::weak_ptr<wrenfeather::platform::DataTask> start(const std::shared_ptr<Outcomes>& outcomes,
                                                       std::size_t index, Send send,
                                                       const std::string& path) {
    auto queue = http->callbackQueue();
    auto text = [outcomes, index, queue](std::optional<std::string> result, long status,
                                         wrenfeather::platform::ErrorPtr error) {
      if (!queue->isCurrent()) outcomes->offQueue.fetch_add(1);
      outcomes->record(index, status, std::move(error), result.has_value());
    };
    auto parsed = [outcomes, index, queue](std::optional<json> result, long status,
                                           wrenfeather::platform::ErrorPtr error) {
      if (!queue->isCurrent()) outcomes->offQueue.fetch_add(1);
      outcomes->record(index, status, std::move(error), result.has_value());
    };
    const std::string url = standIn.baseUrl() + path;
    const json payload = {{"request", index}, {"text", "a b&c+d"}};
    switch (send) {
      case Send::Get:
        return session->GET(url, text);
      case Send::GetJSON:
        return session->GETJSON(url, parsed);
      case Send::PostForm:
        return session->POST(url, payload, true, text);
      case Send::PostJSON:
        return session->POST(url, payload, false, text);
      case Send::Put:
        return session->PUT(url, payload, text);
      case Send::Delete:
        return session->DELETE(url, text);
    }
    return {};
  }

  // Starts `count` requests of the mix from `threads` threads at once and waits for every
  // completion; returns the outcomes and the tasks, which the caller does not keep.
  std::shared_ptr<Outcomes> runMix(
      std::size_t count, std::size_t threads,
      std::vector<std::weak_ptr<wrenfeather::platform::DataTask>>* tasks) {
    auto outcomes = std::make_shared<Outcomes>(count);
    std::vector<std::weak_ptr<wrenfeather::platform::DataTask>> started(count);
    std::vector<std::thread> starters;
    for (std::size_t t = 0; t < threads; ++t) {
      starters.emplace_back([&, t] {
        for (std::size_t i = t; i < count; i += threads) {
          const Kind& kind = kKinds[i % kKinds.size()];
          started[i] = start(outcomes, i, kind.send, kind.path);
        }
      });
    }
    for (auto& starter : starters) starter.join();
    EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil(
        [&] { return outcomes->finished.load() == count; }, kLoadWait))
        << outcomes->finished.load() << " of " << count << " completed";
    http->callbackQueue()->barrier();  // a second completion of any request would show now
    pump();
    if (tasks) *tasks = std::move(started);
    return outcomes;
  }

  void expectEveryTaskEndedOnce(std::size_t began) {
    EXPECT_EQ(app()->beganCount(), began);
    EXPECT_EQ(app()->endedCount(), began);
    EXPECT_EQ(app()->outstandingBackgroundTasks(), 0u);
    EXPECT_EQ(app()->misuseCount(), 0u);
    EXPECT_EQ(app()->expiredNotEndedCount(), 0u);
  }

  ServiceStandIn standIn;
  std::shared_ptr<wrenfeather::platform::HTTPSession> http;
  std::shared_ptr<WFURLSession> session;
};

TEST_F(URLSessionLoadTest, MixedAnswersCompleteOnceEndTheirTaskAndLeaveNothingBehind) {
  // A first round reaches the steady state: connections made, every lazily started thread up.
  constexpr std::size_t kWarmUp = 2 * kKinds.size();
  runMix(kWarmUp, 2, nullptr);
  const std::size_t threadsBefore = threadCount();

  constexpr std::size_t kCount = 1000;
  std::vector<std::weak_ptr<wrenfeather::platform::DataTask>> tasks;
  const auto outcomes = runMix(kCount, 4, &tasks);

  EXPECT_EQ(outcomes->offQueue.load(), 0) << "completions ran off the callback queue";
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Kind& kind = kKinds[i % kKinds.size()];
    const Outcomes::Record& got = outcomes->records[i];
    const bool right = outcomes->calls[i].load() == 1 && got.status == kind.status &&
                       (kind.errorDomain == nullptr
                            ? got.error == nullptr && got.hasResult
                            : got.error != nullptr && got.error->domain == kind.errorDomain &&
                                  got.error->code == kind.errorCode && !got.hasResult);
    if (!right && ++wrong <= 5) {
      ADD_FAILURE() << "request " << i << " to " << kind.path << ": " << outcomes->calls[i].load()
                    << " calls, status " << got.status << ", error "
                    << (got.error ? got.error->domain + " " + std::to_string(got.error->code) +
                                        " " + got.error->description
                                  : std::string("none"));
    }
  }
  EXPECT_EQ(wrong, 0u);

  expectEveryTaskEndedOnce(kWarmUp + kCount);
  std::size_t alive = 0;
  for (const auto& task : tasks) alive += task.expired() ? 0 : 1;
  EXPECT_EQ(alive, 0u) << "finished tasks are still held by the client or the session";
  EXPECT_LE(threadCount(), threadsBefore) << "threads grew with the load";
}

TEST_F(URLSessionLoadTest, BackgroundExpiryRacingTheAnswersEndsEachTaskOnce) {
  // Half the answers come at once, half after a short delay; the system expires the background
  // time of every request still running while the first answers arrive.
  constexpr std::size_t kCount = 300;
  auto outcomes = std::make_shared<Outcomes>(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    start(outcomes, i, i % 2 == 0 ? Send::Get : Send::GetJSON,
          (i % 4 < 2 ? "/now/" : "/slow/") + std::to_string(i));
  }
  app()->expireBackgroundTasks();
  ASSERT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] { return outcomes->finished.load() == kCount; }, kLoadWait))
      << outcomes->finished.load() << " of " << kCount << " completed";
  http->callbackQueue()->barrier();
  pump();

  EXPECT_EQ(outcomes->offQueue.load(), 0);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Outcomes::Record& got = outcomes->records[i];
    const bool answered = got.status == 200 && got.error == nullptr && got.hasResult;
    const bool cancelled = got.status == -1 && got.error && got.error->domain == kURL &&
                           got.error->code == wrenfeather::platform::kURLErrorCancelled &&
                           !got.hasResult;
    if ((outcomes->calls[i].load() != 1 || !(answered || cancelled)) && ++wrong <= 5) {
      ADD_FAILURE() << "request " << i << ": " << outcomes->calls[i].load() << " calls, status "
                    << got.status;
    }
  }
  EXPECT_EQ(wrong, 0u);
  expectEveryTaskEndedOnce(kCount);
}

}  // namespace
