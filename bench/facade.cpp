// Facade costs, as ratios measured in one run:
// - registerEventWithType(type, label) on the caller's thread (CPU time of the calling thread),
//   against building and dumping the very body that event sent; at DEBUG and at ERROR; goal: at
//   most 3x;
// - start-up of a relaunch: initialiseSDKWithApplication as the process's first facade call,
//   against loading the settings file; each in a fresh process (cold against cold), over a copy
//   of the same documents folder, as a first launch left it once its inbox database reached its
//   schema (the steady state of an installation: no upgrade, no journal beside it); goal: at most
//   2x. Printed beside it: the first call's microseconds, the threads it made and the process's
//   resident size after it (medians over the cold children).
// The table above the figures shows what building every service and loading the settings file
// cost when warm.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <wrenfeather/Core/Logging/WFLog.h>
#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Bundle.h>
#include <wrenfeather/Platform/Clock.h>
#include <wrenfeather/Platform/Device.h>
#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/FileSystem.h>
#include <wrenfeather/Platform/Linux/LinuxDevice.h>
#include <wrenfeather/Platform/Linux/LinuxFileSystem.h>
#include <wrenfeather/Platform/Simulated/PlistBundle.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/SystemLog.h>
#include <wrenfeather/WFSDKOptions.h>
#include <wrenfeather/Wrenfeather.h>

#include "BenchSupport.h"
#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Tracking/WFEventService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"

namespace {

constexpr const char* kKey = "benchKey0123456789abcdefABCDEF01";
constexpr int kEventsPerRound = 100;
constexpr int kEventPairs = 40;
constexpr int kColdPairs = 15;

// The system log of a quiet host: the lines reach the sink and go nowhere, so the figures
// measure the library, not the syslog daemon.
class DiscardingSystemLog final : public wrenfeather::platform::SystemLog {
 public:
  void unifiedLog(wrenfeather::platform::LogType, const std::string&, const std::string&,
                  const std::string&) override {}
  void consoleLog(const std::string&) override {}
};

std::string makeTemporaryFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The ports a host installs before its first facade call, over `documents`.
std::shared_ptr<wrenfeather::platform::SimApplication> installPorts(const std::string& documents) {
  wrenfeather::platform::Dispatch::setMainThread();
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
  wrenfeather::platform::Device::setCurrent(std::make_shared<wrenfeather::platform::LinuxDevice>());
  wrenfeather::platform::SystemLog::setShared(std::make_shared<DiscardingSystemLog>());
  wrenfeather::platform::Bundle::setMain(std::make_shared<wrenfeather::platform::PlistBundle>(
      nlohmann::json{{"WF_App_Key", kKey}, {"CFBundleName", "Bench"}, {"CFBundleVersion", "1"}}));
  auto application = std::make_shared<wrenfeather::platform::SimApplication>();
  wrenfeather::platform::Application::setShared(application);
  return application;
}

// A settings file with the values a used installation holds, in `documents`.
void writeTypicalSettingsFile(const std::string& documents) {
  WFSettings settings(std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents),
                      wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  settings.setAppKey(std::string(kKey));
  (void)settings.trackingId();
  (void)settings.deviceId();
  (void)settings.libInstallTime();
  (void)settings.appCleanInstallTime();
  settings.setSessionCount(12);
  settings.setTotalSessionLength(4321);
  settings.setPhash(std::string("bench-phash"));
}

// A fresh copy of the template documents folder, for one cold child.
std::string copyOfDocuments(const std::string& from) {
  const std::string to = makeTemporaryFolder("wf-bench-cold");
  std::error_code ec;
  if (to.empty()) return to;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
  if (ec) {
    std::filesystem::remove_all(to, ec);
    return std::string();
  }
  return to;
}

// The threads of this process now.
double threadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  double count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// The resident size of this process now, in kilobytes.
double residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return -1;
}

// Cold child: start-up as the first facade call of the process. Arguments: a copy of the
// template documents folder (the parent makes it and removes it after), the base URL.
const bench::ChildMeasurement startUpChild(
    "start-up", [](const std::vector<std::string>& arguments) -> double {
      if (arguments.size() != 2) return -1;
      auto application = installPorts(arguments[0]);
      Wrenfeather::setURLs(std::make_shared<StandInURLs>(arguments[1]));
      auto options = WFSDKOptions::defaultOptions();
      options->setAppKey(kKey);
      const double threadsBefore = threadCount();
      const auto start = bench::Clock::now();
      Wrenfeather::initialiseSDKWithApplication(application, std::nullopt, options);
      const double seconds = bench::secondsSince(start);
      bench::ChildMeasurement::note("threads", threadCount() - threadsBefore);
      bench::ChildMeasurement::note("rss_kb", residentKilobytes());
      return seconds;
    });

// Any journal or write-ahead log left in `folder`: a database not at rest.
bool leftJournal(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    for (const char* suffix : {"-journal", "-wal"}) {
      const std::string tail(suffix);
      if (name.size() > tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Child: a first launch over the template folder itself, which then holds what a relaunch finds
// (the settings as start-up leaves them, the cached configuration, the inbox database at its
// schema). Argument as above.
const bench::ChildMeasurement firstLaunchChild(
    "first-launch", [](const std::vector<std::string>& arguments) -> double {
      if (arguments.size() != 2) return -1;
      auto application = installPorts(arguments[0]);
      Wrenfeather::setURLs(std::make_shared<StandInURLs>(arguments[1]));
      auto options = WFSDKOptions::defaultOptions();
      options->setAppKey(kKey);
      Wrenfeather::initialiseSDKWithApplication(application, std::nullopt, options);
      const bool answered = wrenfeather::platform::Dispatch::runUntil(
          [&] { return application->outstandingBackgroundTasks() == 0; }, 60.0);
      // The schema check is the inbox queue's first task: past this barrier it has run.
      auto inbox = WFFacadeInternals().inboxService();
      if (!inbox) return -1;
      inbox->backgroundQueue()->barrier();
      WFLog::sharedInstance()->flush();
      return answered && !leftJournal(arguments[0]) ? 0 : -1;
    });

// One cold child over a fresh copy of `documents`, removed after; -1 when it failed. The text it
// printed goes to `text` when given.
double coldChild(const std::string& name, const std::string& documents, const std::string& url,
                 std::vector<std::string>* texts = nullptr) {
  const std::string copy = copyOfDocuments(documents);
  if (copy.empty()) return -1;
  const auto text = bench::runChildText(name, {copy, url});
  std::error_code ignored;
  std::filesystem::remove_all(copy, ignored);
  if (texts != nullptr && text) texts->push_back(*text);
  return bench::childSeconds(text);
}

// Cold child: the settings store's first load of the same file.
const bench::ChildMeasurement loadSettingsChild(
    "load-settings", [](const std::vector<std::string>& arguments) -> double {
      if (arguments.size() != 2) return -1;
      installPorts(arguments[0]);
      auto fileSystem = wrenfeather::platform::FileSystem::shared();
      auto device = wrenfeather::platform::Device::current();
      auto clock = wrenfeather::platform::Clock::shared();
      const auto start = bench::Clock::now();
      WFSettings settings(fileSystem, device, clock);
      benchmark::DoNotOptimize(settings.trackingId());
      return bench::secondsSince(start);
    });

// The warm table: what building every service and loading the settings file cost.
struct Warm {
  std::string documents = makeTemporaryFolder("wf-bench-facade-warm");
  std::shared_ptr<WFURLs> urls = std::make_shared<StandInURLs>("http://127.0.0.1:9");
  Warm() {
    installPorts(documents);
    writeTypicalSettingsFile(documents);
  }
};
Warm& warm() {
  static Warm* w = new Warm();
  return *w;
}

void BM_BuildEveryService(benchmark::State& state) {
  Warm& w = warm();
  for (auto _ : state) {
    WFBootstrap bootstrap(w.urls);
    benchmark::DoNotOptimize(bootstrap.getComponent<WFSettings>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFTagsService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFEventService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFSessionService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFLifeCycleManager>());
  }
}
BENCHMARK(BM_BuildEveryService)->Unit(benchmark::kMicrosecond);

void BM_LoadSettingsFile(benchmark::State& state) {
  warm();
  for (auto _ : state) {
    WFSettings settings;
    benchmark::DoNotOptimize(settings.trackingId());
  }
}
BENCHMARK(BM_LoadSettingsFile)->Unit(benchmark::kMicrosecond);

// Form text "payload=<percent-encoded JSON>" back to the JSON.
std::optional<nlohmann::json> formPayload(const std::string& body) {
  const std::string prefix = "payload=";
  if (body.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string text = body.substr(prefix.size());
  text.push_back('\0');
  uriUnescapeInPlaceExA(text.data(), URI_TRUE, URI_BR_DONT_TOUCH);
  text.resize(std::char_traits<char>::length(text.c_str()));
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The event figures, over a facade started once in this process against the in-process
// stand-in (the calling thread's CPU time does not depend on how fast the answers come).
void eventFigures(bench::Summary& summary, const std::string& documents) {
  ServiceStandIn standIn;
  standIn.start();
  auto application = installPorts(documents);
  Wrenfeather::setURLs(std::make_shared<StandInURLs>(standIn));
  auto options = WFSDKOptions::defaultOptions();
  options->setAppKey(kKey);
  Wrenfeather::initialiseSDKWithApplication(application, std::nullopt, options);
  const auto drain = [&] {
    wrenfeather::platform::Dispatch::runUntil(
        [&] { return application->outstandingBackgroundTasks() == 0; }, 60.0);
    WFLog::sharedInstance()->flush();
    standIn.clearRequests();
  };
  drain();  // the configuration load of start-up

  for (const auto& [level, name] :
       {std::pair{WFLogLevelDebug, "DEBUG"}, std::pair{WFLogLevelError, "ERROR"}}) {
    const std::string figure =
        std::string("event call, caller's thread / build+dump of its body (") + name + ")";
    WFLog::sharedInstance()->setLogLevel(level);
    // The body this very event sends.
    Wrenfeather::registerEventWithType("bench_event", "bench_label");
    drain();
    Wrenfeather::registerEventWithType("bench_event", "bench_label");
    wrenfeather::platform::Dispatch::runUntil(
        [&] { return application->outstandingBackgroundTasks() == 0; }, 60.0);
    const auto requests = standIn.requests();
    const auto sample = requests.empty() ? std::nullopt : formPayload(requests.back().body);
    drain();
    if (!sample) {
      summary.failed(figure, "the stand-in received no event body");
      continue;
    }
    const auto facadeRound = [&] {
      const double start = bench::threadCpuSeconds();
      for (int i = 0; i < kEventsPerRound; ++i) {
        Wrenfeather::registerEventWithType("bench_event", "bench_label");
      }
      const double seconds = bench::threadCpuSeconds() - start;
      drain();  // outside the timed part: the answers, the log lines
      return seconds / kEventsPerRound;
    };
    const auto byHandRound = [&] {
      const double start = bench::threadCpuSeconds();
      for (int i = 0; i < kEventsPerRound; ++i) {
        nlohmann::json body = nlohmann::json::object();
        for (const auto& [key, value] : sample->items()) body.emplace(key, value);
        benchmark::DoNotOptimize(body.dump());
      }
      return (bench::threadCpuSeconds() - start) / kEventsPerRound;
    };
    summary.atMost(figure, bench::alternate(kEventPairs, facadeRound, byHandRound, 2), 3.0);
  }
}

void facadeFigures(bench::Summary& summary) {
  // Start-up, cold against cold, over copies of one settings file.
  const std::string templateDocuments = makeTemporaryFolder("wf-bench-facade-template");
  ServiceStandIn standIn;
  standIn.start();
  if (templateDocuments.empty()) {
    summary.failed("start-up / settings file load", "cannot make a temporary folder");
  } else {
    writeTypicalSettingsFile(templateDocuments);
    const std::vector<std::string> arguments{templateDocuments, standIn.baseUrl()};
    // The start-up of a relaunch: what an earlier launch left behind.
    if (bench::runChild("first-launch", arguments) < 0) {
      summary.failed("start-up", "the first launch over the template failed");
    }
    std::vector<std::string> texts;
    const std::string url = standIn.baseUrl();
    const auto startUp = [&] { return coldChild("start-up", templateDocuments, url, &texts); };
    const auto loadSettings = [&] { return coldChild("load-settings", templateDocuments, url); };
    summary.atMost("start-up as first facade call / settings file load (both cold)",
                   bench::alternate(kColdPairs, startUp, loadSettings), 2.0);
    std::vector<double> micros, threads, rss;
    for (const auto& text : texts) {
      micros.push_back(bench::childSeconds(text) * 1e6);
      if (auto made = bench::childFigure(text, "threads")) threads.push_back(*made);
      if (auto kb = bench::childFigure(text, "rss_kb")) rss.push_back(*kb);
    }
    std::printf(
        "start-up as first facade call, cold (median of %zu): %.1f us, %.0f threads made, "
        "%.0f KB resident after\n",
        micros.size(), bench::median(micros), bench::median(threads), bench::median(rss));
  }

  const std::string documents = makeTemporaryFolder("wf-bench-facade-events");
  if (documents.empty()) {
    summary.failed("event call", "cannot make a temporary folder");
  } else {
    writeTypicalSettingsFile(documents);
    eventFigures(summary, documents);
  }
  std::error_code ignored;
  std::filesystem::remove_all(templateDocuments, ignored);
  std::filesystem::remove_all(documents, ignored);
  std::filesystem::remove_all(warm().documents, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::runThenSummarise(argc, argv, facadeFigures);
  // The facade and its queues live for the process: end it without running their teardown.
  std::fflush(stdout);
  std::_Exit(status);
}
