// Events end to end, in one run: 2,000 events through the facade (registerEventWithType, each a
// form POST to the service) to a loopback service in another process (wf_bench_server), until
// every answer has been handled; against two hand-written libcurl multi loops sending the very
// same requests (target, headers, body, as the server received them from the library) to the
// same server with the same connection budget. Throughput ratios, at DEBUG and at ERROR:
// - against a loop that keeps the same short line of transfers per host as the library (twice
//   the connections) and reuses its handles, the baseline a careful hand-written program sets;
//   goal: at least 0.9;
// - against the plain loop that hands curl every transfer at once, each on a new handle, as it
//   always was; goal: at least 0.8.

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <wrenfeather/Core/Logging/WFLog.h>
#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/Device.h>
#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/FileSystem.h>
#include <wrenfeather/Platform/HTTPSession.h>
#include <wrenfeather/Platform/Linux/LinuxDevice.h>
#include <wrenfeather/Platform/Linux/LinuxFileSystem.h>
#include <wrenfeather/Platform/Simulated/PlistBundle.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/SystemLog.h>
#include <wrenfeather/WFSDKOptions.h>
#include <wrenfeather/Wrenfeather.h>

#include "BenchSupport.h"
#include "StandInURLs.h"

extern char** environ;

namespace {

constexpr const char* kKey = "benchKey0123456789abcdefABCDEF01";
constexpr int kEvents = 2000;
constexpr int kPairs = 5;
// The library's session allows this many connections to one host; the raw loop gets the same.
const long kConnectionsPerHost =
    wrenfeather::platform::HTTPSessionConfiguration{}.maximumConnectionsPerHost;

class DiscardingSystemLog final : public wrenfeather::platform::SystemLog {
 public:
  void unifiedLog(wrenfeather::platform::LogType, const std::string&, const std::string&,
                  const std::string&) override {}
  void consoleLog(const std::string&) override {}
};

// wf_bench_server as a child process; it stops when its stdin closes.
class ServerProcess {
 public:
  ServerProcess() {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = WF_BENCH_SERVER;
    char* argv[] = {program.data(), nullptr};
    const bool spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (!spawned) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "port %d", &port_) != 1) port_ = 0;
  }
  ~ServerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return pid_ > 0 && port_ > 0; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

std::optional<nlohmann::json> getJSON(const std::string& url) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::nullopt;
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) return std::nullopt;
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

long postsReceived(const ServerProcess& server) {
  const auto stats = getJSON(server.baseUrl() + "/bench/stats");
  if (!stats) return -1;
  const auto found = stats->find("posts");
  return found != stats->end() && found->is_number_integer() ? found->get<long>() : -1;
}

// The request as the server received it from the library, ready to be sent again.
struct Sample {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", without Host and Content-Length
  std::string body;
};

std::optional<Sample> lastRequest(const ServerProcess& server) {
  const auto last = getJSON(server.baseUrl() + "/bench/last");
  if (!last) return std::nullopt;
  const auto target = last->find("target");
  const auto headers = last->find("headers");
  const auto body = last->find("body");
  if (target == last->end() || !target->is_string() || headers == last->end() ||
      !headers->is_array() || body == last->end() || !body->is_string()) {
    return std::nullopt;
  }
  Sample sample{server.baseUrl() + target->get<std::string>(), {}, body->get<std::string>()};
  for (const auto& header : *headers) {
    if (!header.is_array() || header.size() != 2 || !header[0].is_string() ||
        !header[1].is_string()) {
      return std::nullopt;
    }
    const std::string name = header[0].get<std::string>();
    std::string lower;
    for (char c : name)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "host" || lower == "content-length" || lower.rfind("remote_", 0) == 0 ||
        lower.rfind("local_", 0) == 0) {
      continue;  // set by curl, or added by the server itself
    }
    sample.headers.push_back(name + ": " + header[1].get<std::string>());
  }
  // What the library did not send, curl must not add either.
  for (const char* off : {"Accept", "Expect", "Content-Type", "User-Agent"}) {
    bool sent = false;
    for (const auto& line : sample.headers) {
      sent = sent || strncasecmp(line.c_str(), off, std::strlen(off)) == 0;
    }
    if (!sent) sample.headers.push_back(std::string(off) + ":");
  }
  return sample;
}

// Ends every transfer of a round and frees what it made.
void tearDown(CURLM* multi, const std::vector<CURL*>& handles, curl_slist* headers) {
  for (CURL* easy : handles) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
}

// A transfer posting the sample, its answer discarded.
CURL* newPost(const Sample& sample, curl_slist* headers) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, sample.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sample.body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sample.body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  return easy;
}

// kEvents POSTs of the sample through a minimal multi loop on `line` handles made at the start
// (all kEvents at once, or fewer, each carrying the next transfer as it ends); the seconds until
// every answer is in.
double curlRound(const Sample& sample, int line) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
  curl_slist* headers = nullptr;
  for (const auto& text : sample.headers) headers = curl_slist_append(headers, text.c_str());
  // Timed: making the transfers, running them and collecting every answer (the library's side
  // makes its transfers too); the cleanup after is not.
  const auto start = bench::Clock::now();
  std::vector<CURL*> handles;
  for (int i = 0; i < line; ++i) {
    CURL* easy = newPost(sample, headers);
    handles.push_back(easy);
    curl_multi_add_handle(multi, easy);
  }
  int started = line;
  int finished = 0;
  bool failed = false;
  while (finished < kEvents) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      failed = true;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      failed = failed || message->data.result != CURLE_OK;
      CURL* easy = message->easy_handle;
      curl_multi_remove_handle(multi, easy);
      ++finished;
      // The same handle, options and all, carries the next transfer.
      if (started < kEvents) {
        curl_multi_add_handle(multi, easy);
        ++started;
      }
    }
    if (finished < kEvents) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double seconds = bench::secondsSince(start);
  tearDown(multi, handles, headers);
  return failed ? -1 : seconds;
}

// Every transfer handed to curl at once, each on a handle of its own.
double rawRound(const Sample& sample) { return curlRound(sample, kEvents); }

// At most twice the connection budget in flight, on that many handles made once and reused.
double shortLineRound(const Sample& sample) {
  return curlRound(
      sample, static_cast<int>(std::min<long>(2 * std::max(1L, kConnectionsPerHost), kEvents)));
}

void eventFigures(bench::Summary& summary) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ServerProcess server;
  std::string documents =
      (std::filesystem::temp_directory_path() / "wf-bench-events-XXXXXX").string();
  if (!server.ready() || ::mkdtemp(documents.data()) == nullptr) {
    summary.failed("events end to end", "cannot start the server or make a temporary folder");
    return;
  }

  wrenfeather::platform::Dispatch::setMainThread();
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
  wrenfeather::platform::Device::setCurrent(std::make_shared<wrenfeather::platform::LinuxDevice>());
  wrenfeather::platform::SystemLog::setShared(std::make_shared<DiscardingSystemLog>());
  wrenfeather::platform::Bundle::setMain(std::make_shared<wrenfeather::platform::PlistBundle>(
      nlohmann::json{{"CFBundleName", "Bench"}, {"CFBundleVersion", "1"}}));
  auto application = std::make_shared<wrenfeather::platform::SimApplication>();
  wrenfeather::platform::Application::setShared(application);
  Wrenfeather::setURLs(std::make_shared<StandInURLs>(server.baseUrl()));
  auto options = WFSDKOptions::defaultOptions();
  options->setAppKey(kKey);
  Wrenfeather::initialiseSDKWithApplication(application, std::nullopt, options);
  const auto allAnswered = [&] {
    return wrenfeather::platform::Dispatch::runUntil(
        [&] { return application->outstandingBackgroundTasks() == 0; }, 120.0);
  };
  allAnswered();  // the configuration load of start-up

  for (const auto& [level, name] :
       {std::pair{WFLogLevelDebug, "DEBUG"}, std::pair{WFLogLevelError, "ERROR"}}) {
    const std::string suffix = std::string(" (") + name + ")";
    const std::string lineFigure =
        "2,000 events: facade / libcurl short line, reused handles" + suffix;
    const std::string rawFigure = "2,000 events: facade / raw libcurl, all at once" + suffix;
    WFLog::sharedInstance()->setLogLevel(level);
    Wrenfeather::registerEventWithType("bench_event", "bench_label");
    allAnswered();
    const auto sample = lastRequest(server);
    if (!sample) {
      summary.failed(lineFigure, "the server kept no event request");
      summary.failed(rawFigure, "the server kept no event request");
      continue;
    }
    bool lost = false;
    const auto facade = [&] {
      const long before = postsReceived(server);
      WFLog::sharedInstance()->flush();
      const auto start = bench::Clock::now();
      for (int i = 0; i < kEvents; ++i) {
        Wrenfeather::registerEventWithType("bench_event", "bench_label");
      }
      const bool answered = allAnswered();
      const double seconds = bench::secondsSince(start);
      WFLog::sharedInstance()->flush();  // the log lines of this round, outside the timed part
      lost = lost || !answered || postsReceived(server) - before != kEvents;
      return kEvents / seconds;
    };
    const auto byHand = [&](double (*round)(const Sample&)) {
      return [&, round] {
        const long before = postsReceived(server);
        const double seconds = round(*sample);
        lost = lost || seconds < 0 || postsReceived(server) - before != kEvents;
        return seconds > 0 ? kEvents / seconds : -1;
      };
    };
    const bench::Pair linePair = bench::alternate(kPairs, facade, byHand(&shortLineRound), 1);
    const bench::Pair rawPair = bench::alternate(kPairs, facade, byHand(&rawRound), 1);
    if (lost) {
      summary.failed(lineFigure, "the server did not receive every request");
      summary.failed(rawFigure, "the server did not receive every request");
    } else {
      summary.atLeast(lineFigure, linePair, 0.9, "events/s");
      summary.atLeast(rawFigure, rawPair, 0.8, "events/s");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(documents, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::runThenSummarise(argc, argv, eventFigures);
  // The facade and its queues live for the process: end it without running their teardown.
  std::fflush(stdout);
  std::_Exit(status);
}
