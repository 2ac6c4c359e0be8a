// The settings store, in one run: one typed write (WFSettings::setSessionCount, which rewrites
// "WFLibSettings.plist" atomically) as a ratio to writing the same bytes by hand: a temporary
// file, write, fsync, close, rename over the old file, fsync of the folder (what any durable
// atomic replacement costs). Goal: at most 1.5.
//
// The two are measured alternately, pair by pair, in the same folder, so disk drift hits both;
// the figures are the medians of the pairs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 300;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A store holding what a real installation holds after a few launches.
void fillLikeAnInstallation(WFSettings& settings) {
  settings.setAppKey(std::string("0123456789abcdef0123456789abcdef"));
  (void)settings.trackingId();
  (void)settings.deviceId();
  (void)settings.appCleanInstallTime();
  (void)settings.libInstallTime();
  settings.setPhash(std::string("a1b2c3d4e5f6"));
  settings.setDeviceToken(std::vector<std::uint8_t>(32, 0xAB));
  settings.setForceGeoConfigUpdate(true);
  settings.setSessionCount(12);
  settings.setTotalSessionLength(3600);
  settings.setLastPermissionInterstitial(1700000000.5);
  settings.setOldLocation(nlohmann::json{{"Latitude", 51.5072}, {"Longitude", -0.1276}});
  settings.setSignificantDistance(500);
  settings.setSignificantTime(300);
  settings.setGeoRegionStateChangeTime(60);
  settings.setFetchGeoRegionTimestamp(1700000100);
  settings.setDesiredHorizontalAccuracy(65);
  settings.setContainerName(std::string("Bridge"));
  settings.setContainerVersion(std::string("3.4"));
  settings.setContainerWfSdkVersion(std::string("2.0.1"));
}

bool writeByHand(const std::string& folder, const std::string& path,
                 const std::vector<char>& bytes) {
  std::string temp = path + ".hand-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

struct Summary {
  bool measured = false;
  double typedSeconds = 0;
  double handSeconds = 0;
};
Summary summary;

void BM_SettingsTypedWriteVsHandWrittenAtomicWrite(benchmark::State& state) {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
  std::string pattern = (std::filesystem::temp_directory_path() / "wf-bench-settings-XXXXXX");
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::string folder = pattern;
  auto fileSystem = std::make_shared<platform::LinuxFileSystem>(folder);
  WFSettings settings(fileSystem, platform::Device::current(), platform::Clock::shared());
  fillLikeAnInstallation(settings);
  const std::string storePath = *settings.settingsFilePath();
  const std::string handPath = folder + "/Hand.plist";

  std::vector<double> typed, hand;
  long count = 100;
  for (auto _ : state) {
    typed.clear();
    hand.clear();
    for (int pair = 0; pair < kPairs; ++pair) {
      auto start = Clock::now();
      settings.setSessionCount(++count);
      typed.push_back(secondsSince(start));

      // The very bytes the store has just written (outside the timed part).
      auto written = fileSystem->readFile(storePath);
      std::vector<char> bytes(written->begin(), written->end());
      start = Clock::now();
      if (!writeByHand(folder, handPath, bytes)) {
        state.SkipWithError("hand-written replacement failed");
        break;
      }
      hand.push_back(secondsSince(start));
    }
    state.SetIterationTime(bench::median(typed));
  }
  std::filesystem::remove_all(folder);
  if (typed.empty() || hand.empty()) return;

  summary.measured = true;
  summary.typedSeconds = bench::median(typed);
  summary.handSeconds = bench::median(hand);
  state.counters["typed_write_us"] = summary.typedSeconds * 1e6;
  state.counters["hand_write_us"] = summary.handSeconds * 1e6;
  state.counters["ratio"] = summary.typedSeconds / summary.handSeconds;
}

BENCHMARK(BM_SettingsTypedWriteVsHandWrittenAtomicWrite)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runThenSummarise(argc, argv, [] {
    if (summary.measured) {
      std::printf(
          "settings: one typed write %.1f us, the same bytes written, fsynced and renamed by hand "
          "%.1f us: ratio %.2f (goal <= 1.5)\n",
          summary.typedSeconds * 1e6, summary.handSeconds * 1e6,
          summary.typedSeconds / summary.handSeconds);
    }
  });
}
