// The HTTP client against the loopback stand-in, in one run:
//  - throughput of 2,000 form POSTs through WFURLSession, as a ratio to the same 2,000 through a
//    minimal raw libcurl multi loop (goal: at least 0.8);
//  - the caller-thread cost of one POST call (building, encoding, numbering, background task,
//    starting; logging filtered out), as a ratio to json::dump of the same body (goal: at most 3).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/WFURLSession.h"
#include "Platform/Application.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "ServiceStandIn.h"

namespace {

using bench::Clock;
using bench::secondsSince;
// The divisor for the per-post averages too, so the caller cost and the json::dump cost are means
// over equally many operations.
constexpr int kPosts = 2000;
constexpr int kRounds = 7;
constexpr long kConnectionsPerHost = 6;  // both clients get the same connection budget

// An event body of the usual size: basic data, device data and the event itself.
nlohmann::json eventBody() {
  // nlohmann::json turns a braced list into an object only when each element is a pair starting
  // with a string. The doubled braces matter: {"basket", {...}} alone would become a two-element
  // array, not an object with one key.
  return {
      {"app_key", "0123456789abcdef0123456789abcdef"},
      {"tracking_id", "5f0c7d2e-8a41-4b7e-9d38-2c6f1e0a9b57"},
      {"session_id", "c3a1f4e2-77b0-4f19-8e25-6d0b9a3c1e48"},
      {"device_id", "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"},
      {"timestamp", 1700000000123LL},
      {"timezone", "+60"},
      {"lib_version", "2.0.1"},
      {"event_type", "app_event"},
      {"label", "Checkout & pay +1 item"},
      {"data", {{"basket", {{"items", 3}, {"total", 42.5}, {"currency", "EUR"}}}}},
      {"device",
       {{"model", "x86_64"},
        {"os", "iOS"},
        {"os_version", "16.0"},
        {"language", "en-GB"},
        {"app_name", "Bench Host"},
        {"app_version", "1.0"},
        {"app_build", "100"},
        {"container", {{"name", "native"}, {"version", "1.0"}}}}},
  };
}

// One batch of kPosts: totalSeconds runs from the first call to the last completion,
// callerSecondsPerPost is the mean time spent inside POST itself.
struct WFRun {
  double totalSeconds;
  double callerSecondsPerPost;
};

// The completions capture this function's locals by reference, so it must not return before all
// kPosts of them have run; the wait at the end ensures that.
WFRun postThroughWFURLSession(WFURLSession& session, const std::string& url,
                              const nlohmann::json& body) {
  std::mutex mutex;
  std::condition_variable allDone;
  int done = 0;
  double callerSeconds = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    const auto callStart = Clock::now();
    session.POST(url, body, true,
                 [&](std::optional<std::string>, long, wrenfeather::platform::ErrorPtr) {
                   std::lock_guard<std::mutex> lock(mutex);
                   // Notifying with the mutex held keeps the waiter from returning, and destroying
                   // allDone, while notify_one is still running.
                   if (++done == kPosts) allDone.notify_one();
                 });
    // Touched by the calling thread alone, so it needs no lock. If the calls add up to 0.01 s, the
    // result is 0.01 / 2000 = 5 microseconds per post.
    callerSeconds += secondsSince(callStart);
  }
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers the case where the last completion ran before this wait began, when its
  // notification had no one to wake.
  allDone.wait(lock, [&] { return done == kPosts; });
  return {secondsSince(start), callerSeconds / kPosts};
}

// Returning the full byte count tells libcurl the data was consumed; a smaller count would abort
// the transfer. With no callback, libcurl would write the answers to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The least a multi-interface client does for the same requests.
double postThroughRawCurl(const std::string& url, const std::string& formBody) {
  CURLM* multi = curl_multi_init();
  // All 2,000 handles are added at once; libcurl holds back those beyond the limit until a
  // connection is free.
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
  // Every easy handle shares this list and libcurl doesn't copy it, so it is freed only after the
  // last transfer.
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // A header name with nothing after the colon removes the header libcurl would add itself.
  // Without "Expect:", a large enough body could wait for a 100 Continue answer.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");

  const auto start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formBody.size()));
    // libcurl keeps this pointer without copying the body, so formBody must outlive the transfers.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, formBody.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_multi_add_handle(multi, easy);
  }
  int finished = 0;
  while (finished < kPosts) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      curl_multi_remove_handle(multi, message->easy_handle);
      curl_easy_cleanup(message->easy_handle);
      ++finished;
    }
    // Sleeps until a socket is ready, for at most 1,000 ms. Skipped once everything has finished,
    // or an idle wait could be added to the measured time.
    if (finished < kPosts) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Taken before the cleanup, so closing connections isn't counted.
  const double seconds = secondsSince(start);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  return seconds;
}

double dumpSecondsPerBody(const nlohmann::json& body) {
  const auto start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    std::string text = body.dump();
    // Keeps the compiler from removing the otherwise unused dump.
    benchmark::DoNotOptimize(text);
  }
  return secondsSince(start) / kPosts;
}

// The figures: rounds of raw libcurl, WFURLSession and json::dump, alternated (the order swaps
// every round), after one warm-up round of each.
void httpFigures(bench::Summary& summary) {
  // Declared first so that it is released last, after session and standIn are destroyed.
  const auto curlGlobal = wrenfeather::platform::retainCurlGlobal();
  WFLog::sharedInstance()->setLogLevel(WFLogLevelError);

  ServiceStandIn standIn;
  standIn.start();
  const std::string url = standIn.baseUrl() + "/0.8/register_app_event?app_key=bench";
  const nlohmann::json body = eventBody();
  // Encoded once, outside the timed part. The label's "&" and "+" need escaping: in a form body
  // they would read as a field separator and a space.
  const std::string formBody = "payload=" + wf_percentEncodeForm(body.dump());

  wrenfeather::platform::HTTPSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 10.0;
  configuration.maximumConnectionsPerHost = kConnectionsPerHost;
  WFURLSession session(wrenfeather::platform::makeCurlHTTPSession(configuration),
                       wrenfeather::platform::Application::shared());

  std::vector<double> wfRate, rawRate, caller, dump;
  postThroughRawCurl(url, formBody);
  postThroughWFURLSession(session, url, body);
  for (int round = 0; round < kRounds; ++round) {
    double rawSeconds = 0;
    WFRun run{};
    if (round % 2 == 0) {
      rawSeconds = postThroughRawCurl(url, formBody);
      run = postThroughWFURLSession(session, url, body);
    } else {
      run = postThroughWFURLSession(session, url, body);
      rawSeconds = postThroughRawCurl(url, formBody);
    }
    // Each round adds one entry to all four vectors, so equal indexes belong to the same round.
    // 2,000 posts in 0.5 s give 4,000 posts/s.
    rawRate.push_back(kPosts / rawSeconds);
    wfRate.push_back(kPosts / run.totalSeconds);
    caller.push_back(run.callerSecondsPerPost);
    dump.push_back(dumpSecondsPerBody(body));
  }
  // Rates, so higher is better: 3,400 against 4,000 posts/s is 0.85 and meets the goal. The next
  // figure compares seconds, hence atMost.
  summary.atLeast("2,000 POSTs, in-process stand-in: WFURLSession / raw libcurl",
                  bench::pairOf(wfRate, rawRate), 0.8, "posts/s");
  summary.atMost("caller cost of one POST / json::dump of its body", bench::pairOf(caller, dump),
                 3.0);
}

}  // namespace

int main(int argc, char** argv) { return bench::runThenSummarise(argc, argv, httpFigures); }
