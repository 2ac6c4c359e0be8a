// Facade costs:
// - registerEventWithType(type, label) on the caller's thread, against building and dumping the
//   same event body by hand (goal: at most 3x);
// - the first facade call, which builds every service, against loading the settings file alone.
// The ratios are printed after the benchmark table.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Modules/Tracking/WFEventService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxDevice.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/CapturingSystemLog.h"
#include "Platform/Simulated/PlistBundle.h"
#include "Platform/Simulated/SimApplication.h"
#include "Platform/SystemLog.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"
#include "WFSDKOptions.h"
#include "Wrenfeather.h"

namespace {

constexpr const char* kKey = "benchKey0123456789abcdefABCDEF01";

struct Environment {
  std::string documents;
  std::shared_ptr<platform::SimApplication> application;
  ServiceStandIn standIn;
  std::shared_ptr<WFURLs> urls;
};

Environment& environment() {
  static Environment* env = [] {
    auto* e = new Environment();
    char pattern[] = "/tmp/wf-bench-facade-XXXXXX";
    e->documents = mkdtemp(pattern);
    platform::Dispatch::setMainThread();
    platform::FileSystem::setShared(std::make_shared<platform::LinuxFileSystem>(e->documents));
    platform::Device::setCurrent(std::make_shared<platform::LinuxDevice>());
    platform::SystemLog::setShared(std::make_shared<platform::CapturingSystemLog>());
    platform::Bundle::setMain(std::make_shared<platform::PlistBundle>(
        nlohmann::json{{"WF_App_Key", kKey}, {"CFBundleName", "Bench"}, {"CFBundleVersion", "1"}}));
    e->application = std::make_shared<platform::SimApplication>();
    platform::Application::setShared(e->application);
    e->standIn.start();
    e->urls = std::make_shared<StandInURLs>(e->standIn);
    return e;
  }();
  return *env;
}

// A settings file with the values a used installation holds.
void writeTypicalSettingsFile() {
  WFSettings settings;
  settings.setAppKey(std::string(kKey));
  settings.trackingId();
  settings.deviceId();
  settings.libInstallTime();
  settings.appCleanInstallTime();
  settings.setSessionCount(12);
  settings.setTotalSessionLength(4321);
  settings.setPhash(std::string("bench-phash"));
}

// The first facade call of the process: the helper check, the container, every service.
void BM_FirstFacadeCall(benchmark::State& state) {
  Environment& env = environment();
  for (auto _ : state) {
    writeTypicalSettingsFile();
    Wrenfeather::setURLs(env.urls);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Wrenfeather::trackingId());
    // Only the call is timed, not the settings file written before it.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
// Once, also under --benchmark_repetitions: only the first call of the process builds the
// services.
BENCHMARK(BM_FirstFacadeCall)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// What the first call does, repeatable: a container over the table and the facade's requests.
void BM_BuildEveryService(benchmark::State& state) {
  Environment& env = environment();
  for (auto _ : state) {
    WFBootstrap bootstrap(env.urls);
    benchmark::DoNotOptimize(bootstrap.getComponent<WFSettings>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFTagsService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFEventService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFSessionService>());
    benchmark::DoNotOptimize(bootstrap.getComponent<WFLifeCycleManager>());
  }
}
BENCHMARK(BM_BuildEveryService)->Unit(benchmark::kMicrosecond);

void BM_LoadSettingsFile(benchmark::State& state) {
  environment();
  for (auto _ : state) {
    WFSettings settings;
    benchmark::DoNotOptimize(settings.trackingId());
  }
}
BENCHMARK(BM_LoadSettingsFile)->Unit(benchmark::kMicrosecond);

void BM_RegisterEventViaFacade(benchmark::State& state) {
  Environment& env = environment();
  auto options = WFSDKOptions::defaultOptions();
  options->setLogLevel(WFLogLevelError);  // a quiet production setting
  Wrenfeather::initialiseSDKWithApplication(env.application, std::nullopt, options);
  auto drain = [&] {
    platform::Dispatch::runUntil([&] { return env.application->outstandingBackgroundTasks() == 0; },
                                 60.0);
    env.standIn.clearRequests();
  };
  drain();  // the configuration load of start-up
  std::size_t sent = 0;
  for (auto _ : state) {
    Wrenfeather::registerEventWithType("bench_event", "bench_label");
    // Keep the requests in flight bounded: every request is real HTTP to the stand-in.
    if (++sent % 256 == 0) {
      state.PauseTiming();
      drain();
      state.ResumeTiming();
    }
  }
  drain();  // after the timed loop
}
BENCHMARK(BM_RegisterEventViaFacade)->Unit(benchmark::kMicrosecond);

// The same body as the event request: event fields plus the basic data, dumped to text.
void BM_EventBodyByHand(benchmark::State& state) {
  environment();
  WFSettings settings;
  const std::string lv = settings.libraryVersion();
  const std::string acit = settings.appCleanInstallTime().value_or("");
  const std::string deviceId = settings.deviceId();
  const std::string sid = settings.sessionId();
  const std::string trackingId = settings.trackingId();
  const std::string phash = settings.phash().value_or("");
  for (auto _ : state) {
    nlohmann::json body = {{"event_type", "bench_event"},
                           {"event_label", "bench_label"},
                           {"lv", lv},
                           {"acit", acit},
                           {"device_id", deviceId},
                           {"sid", sid},
                           {"app_key", kKey},
                           {"tracking_id", trackingId},
                           {"phash", phash}};
    benchmark::DoNotOptimize(body.dump());
  }
}
BENCHMARK(BM_EventBodyByHand)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Keyed by the function's name, whatever the options add to the run's name; under
      // repetitions the last repetition counts.
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
        const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
        cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime() / multiplier;
        real_[run.run_name.function_name] = run.GetAdjustedRealTime() / multiplier;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration on the benchmark's thread (CPU) and on the wall clock.
  double cpuSeconds(const std::string& name) const { return lookup(cpu_, name); }
  double realSeconds(const std::string& name) const { return lookup(real_, name); }

 private:
  static double lookup(const std::map<std::string, double>& times, const std::string& name) {
    auto found = times.find(name);
    return found == times.end() ? 0 : found->second;
  }
  std::map<std::string, double> cpu_;
  std::map<std::string, double> real_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The caller-thread cost of an event is CPU time of the calling thread; building is wall time.
  const double event = reporter.cpuSeconds("BM_RegisterEventViaFacade");
  const double byHand = reporter.cpuSeconds("BM_EventBodyByHand");
  const double build = reporter.realSeconds("BM_BuildEveryService");
  const double load = reporter.realSeconds("BM_LoadSettingsFile");
  const double first = reporter.realSeconds("BM_FirstFacadeCall");
  if (event > 0 && byHand > 0) {
    std::printf("registerEventWithType(type,label) / body by hand: %.2fx (goal <= 3x)\n",
                event / byHand);
  }
  if (load > 0) {
    if (first > 0) {
      std::printf("first facade call (%.0f us) / settings file load: %.1fx\n", first * 1e6,
                  first / load);
    }
    if (build > 0) {
      std::printf("building every service / settings file load: %.1fx\n", build / load);
    }
  }
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(environment().documents, ignored);
  std::_Exit(0);
}
