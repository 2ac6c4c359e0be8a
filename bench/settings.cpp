// The settings store, in one run: one typed write (WFSettings::setSessionCount, which rewrites
// "WFLibSettings.plist" atomically) as a ratio to writing the same bytes by hand: a temporary
// file, write, fsync, close, rename over the old file, fsync of the folder (what any durable
// atomic replacement costs). Goal: at most 1.5, for a store holding what an installation holds
// and for one holding 100 keys.
//
// The two are measured alternately, pair by pair, in the same folder, so disk drift hits both.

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

using bench::Clock;
using bench::secondsSince;
constexpr int kPairs = 120;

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

// One store in a folder of its own, with a typed write and the same bytes written by hand.
class WritePair {
 public:
  // `extraKeys` more keys beside what an installation holds.
  explicit WritePair(int extraKeys) {
    std::string pattern = (std::filesystem::temp_directory_path() / "wf-bench-settings-XXXXXX");
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    fileSystem_ = std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder_);
    settings_ = std::make_unique<WFSettings>(fileSystem_, wrenfeather::platform::Device::current(),
                                             wrenfeather::platform::Clock::shared());
    fillLikeAnInstallation(*settings_);
    for (int i = 0; i < extraKeys; ++i) {
      settings_->setSettingsValue(nlohmann::json("value of bench key " + std::to_string(i)),
                                  "WFBenchKey" + std::to_string(i));
    }
    storePath_ = settings_->settingsFilePath().value_or("");
    handPath_ = folder_ + "/Hand.plist";
  }
  ~WritePair() {
    settings_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  WritePair(const WritePair&) = delete;
  WritePair& operator=(const WritePair&) = delete;

  bool ready() const { return settings_ != nullptr && !storePath_.empty(); }

  std::size_t keys() const {
    const auto bytes = fileSystem_->readFile(storePath_);
    return bytes ? std::count(bytes->begin(), bytes->end(), '\n') : 0;
  }

  // A changed value each time, so the store writes.
  double typedWrite() {
    const auto start = Clock::now();
    settings_->setSessionCount(++count_);
    return secondsSince(start);
  }

  // The very bytes the store wrote last (read outside the timed part).
  double handWrite() {
    const auto written = fileSystem_->readFile(storePath_);
    if (!written) return -1;
    const std::vector<char> bytes(written->begin(), written->end());
    const auto start = Clock::now();
    if (!bench::writeByHand(folder_, handPath_, bytes.data(), bytes.size())) return -1;
    return secondsSince(start);
  }

 private:
  std::string folder_;
  std::shared_ptr<wrenfeather::platform::LinuxFileSystem> fileSystem_;
  std::unique_ptr<WFSettings> settings_;
  std::string storePath_;
  std::string handPath_;
  long count_ = 100;
};

// The table: one typed write on its own.
void BM_SettingsTypedWrite(benchmark::State& state) {
  WritePair pair(static_cast<int>(state.range(0)));
  if (!pair.ready()) {
    state.SkipWithError("cannot make a store in a temporary folder");
    return;
  }
  for (auto _ : state) state.SetIterationTime(pair.typedWrite());
}
BENCHMARK(BM_SettingsTypedWrite)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void writeFigure(bench::Summary& summary, const std::string& name, int extraKeys) {
  WritePair pair(extraKeys);
  if (!pair.ready()) {
    summary.failed(name, "cannot make a store in a temporary folder");
    return;
  }
  const bench::Pair result = bench::alternate(
      kPairs, [&] { return pair.typedWrite(); }, [&] { return pair.handWrite(); }, 10);
  summary.atMost(name, result, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
  return bench::runThenSummarise(argc, argv, [](bench::Summary& summary) {
    writeFigure(summary, "settings write / raw write+fsync+rename (installation)", 0);
    writeFigure(summary, "settings write / raw write+fsync+rename (100 more keys)", 100);
  });
}
