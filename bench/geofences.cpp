// The geofence engine, in one run, each figure a ratio to the same work done by hand:
// - an entry pass over a 20-entry "WFGeoRegions.plist" (read, parse, stamp, write atomically)
//   beside reading, parsing, stamping, writing and renaming that plist by hand with libplist and
//   POSIX calls (temporary file, fsync, rename, fsync of the folder). Goal: at most 1.5;
// - a 20-record merge (read the file, build 20 entries, write once) beside one such hand write
//   of its result. Goal: at most 2;
// - 10,000 fix lists with no fetch due (sort, pick the most accurate valid fix, one distance,
//   the settings reads and the traces with logging off) beside a hand-written sort and
//   haversine. Goal: at most 25, the settings store's locked reads being most of the difference;
// - an answer of 100,000 records merged (each record checked, the first 20 filed and started)
//   beside a hand-written sort of the same records by their distance from one point. Goal: at
//   most 3.
//
// The sides alternate pair by pair in the same folder, so disk and machine drift hit both.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Location/Geo/WFGeoService.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/LocationManager.h"
#include "Platform/Simulated/SimLocationManager.h"

namespace {

using bench::Clock;
using bench::secondsSince;
using nlohmann::json;

constexpr int kPairs = 100;
constexpr int kFixLists = 10000;
constexpr int kAnswerRecords = 100000;

json records(int count, int from) {
  json list = json::array();
  for (int i = from; i < from + count; ++i) {
    list.push_back({{"id", "fence-" + std::to_string(i)},
                    {"latitude", 51.5 + 0.001 * i},
                    {"longitude", -0.12},
                    {"radius", 150},
                    {"name", "Fence number " + std::to_string(i)},
                    {"cobblethorne_id", 1000 + i},
                    {"category", "shop"}});
  }
  return list;
}

bool readFile(const std::string& path, std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[16384];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  ::close(fd);
  return got == 0;
}

// Encodes a plist as XML and writes it atomically by hand.
bool writePlistByHand(const std::string& folder, const std::string& path, plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  const bool ok = xml && bench::writeByHand(folder, path, xml, length);
  if (xml) plist_to_xml_free(xml);
  return ok;
}

// One engine over a documents folder of its own, with nothing to report to.
class Engine {
 public:
  Engine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wf-bench-geo-XXXXXX");
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    fileSystem_ = std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder_);
    wrenfeather::platform::FileSystem::setShared(fileSystem_);
    settings_ = std::make_shared<WFSettings>(fileSystem_, wrenfeather::platform::Device::current(),
                                             wrenfeather::platform::Clock::shared());
    manager_ = std::make_shared<wrenfeather::platform::SimLocationManager>();
    geo_ = std::make_shared<WFGeoService>(manager_, settings_, nullptr, nullptr, nullptr);
    geo_->monitorRegions(records(20, 0), kWFMaxGeoRegions);
    filePath_ = geo_->geoRegionsFilePath();
    handPath_ = folder_ + "/Hand.plist";
  }
  ~Engine() {
    geo_.reset();
    settings_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ready() const { return geo_ && fileSystem_->fileExists(filePath_); }
  WFGeoService& geo() { return *geo_; }
  WFSettings& settings() { return *settings_; }

  double entryPass() {
    const auto region = std::make_shared<wrenfeather::platform::CircularRegion>(
        wrenfeather::platform::LocationCoordinate2D{51.507, -0.12}, 150, "fence-7");
    const auto start = Clock::now();
    geo_->didEnterRegion(region);
    return secondsSince(start);
  }

  // Read, parse, stamp the entry, encode, write and rename, as the pass does.
  double entryPassByHand() {
    std::vector<char> bytes;
    const auto start = Clock::now();
    if (!readFile(filePath_, bytes)) return -1;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root || plist_get_node_type(root) != PLIST_ARRAY) return -1;
    const uint32_t count = plist_array_get_size(root);
    for (uint32_t i = 0; i < count; ++i) {
      plist_t entry = plist_array_get_item(root, i);
      plist_t identifier = plist_dict_get_item(entry, "identifier");
      const char* text = identifier ? plist_get_string_ptr(identifier, nullptr) : nullptr;
      if (text && std::strcmp(text, "fence-7") == 0) {
        plist_dict_set_item(entry, "WFEnterRegionTimestamp",
                            plist_new_real(wrenfeather::platform::Clock::shared()->now()));
      }
    }
    const bool ok = writePlistByHand(folder_, handPath_, root);
    plist_free(root);
    return ok ? secondsSince(start) : -1;
  }

  // Alternates between two lists of 20, so every merge replaces the whole file.
  double merge() {
    const json list = records(20, flip_ ? 20 : 0);
    flip_ = !flip_;
    const auto start = Clock::now();
    geo_->monitorRegions(list, kWFMaxGeoRegions);
    return secondsSince(start);
  }

  // One hand write of the merge's result (its bytes parsed outside the timed part).
  double mergeResultByHand() {
    std::vector<char> bytes;
    if (!readFile(filePath_, bytes)) return -1;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return -1;
    const auto start = Clock::now();
    const bool ok = writePlistByHand(folder_, handPath_, root);
    const double seconds = secondsSince(start);
    plist_free(root);
    return ok ? seconds : -1;
  }

 private:
  std::string folder_;
  std::shared_ptr<wrenfeather::platform::LinuxFileSystem> fileSystem_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<wrenfeather::platform::SimLocationManager> manager_;
  std::shared_ptr<WFGeoService> geo_;
  std::string filePath_;
  std::string handPath_;
  bool flip_ = true;
};

std::vector<wrenfeather::platform::Location> fixList(double now) {
  std::vector<wrenfeather::platform::Location> fixes(3);
  const double accuracies[] = {65.0, -1.0, 20.0};
  for (int i = 0; i < 3; ++i) {
    fixes[i].coordinate = {51.5 + 0.0001 * i, -0.12};
    fixes[i].horizontalAccuracy = accuracies[i];
    fixes[i].timestamp = now;
  }
  return fixes;
}

double fixListsThroughTheEngine(Engine& engine) {
  const auto fixes = fixList(wrenfeather::platform::Clock::shared()->now());
  const auto start = Clock::now();
  for (int i = 0; i < kFixLists; ++i) engine.geo().didUpdateLocations(fixes);
  return secondsSince(start);
}

double fixListsByHand() {
  const auto fixes = fixList(wrenfeather::platform::Clock::shared()->now());
  const wrenfeather::platform::LocationCoordinate2D old{51.5, -0.12};
  int due = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kFixLists; ++i) {
    auto sorted = fixes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.horizontalAccuracy < b.horizontalAccuracy;
    });
    const auto best = std::find_if(sorted.begin(), sorted.end(),
                                   [](const auto& fix) { return fix.horizontalAccuracy >= 0; });
    if (best == sorted.end()) continue;
    const double k = 0.017453292519943295;
    const double dLat = std::sin((old.latitude - best->coordinate.latitude) * k * 0.5);
    const double dLon = std::sin((old.longitude - best->coordinate.longitude) * k * 0.5);
    const double a = dLat * dLat + std::cos(best->coordinate.latitude * k) *
                                       std::cos(old.latitude * k) * dLon * dLon;
    const double d = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 6371000.0;
    if (d >= 1000.0) ++due;
  }
  benchmark::DoNotOptimize(due);
  return secondsSince(start);
}

// An answer of `count` valid records, as the service parses it, their centres spread within a
// degree so every one passes the checks; the first 20 are the ones already on file.
json answer(int count) {
  json list = records(count, 0);
  for (int i = 0; i < count; ++i) list[i]["latitude"] = 51.5 + 0.00001 * i;
  return json{{"geo_regions", std::move(list)}};
}

// The answer's records checked and merged into the file, as a fetch's answer is.
double largeAnswerThroughTheEngine(Engine& engine, const json& given) {
  json copy = given;  // the answer is consumed; copied outside the timed part
  const auto start = Clock::now();
  const json records = WFGeoService::extractGeoRegionsFromJson(std::move(copy));
  engine.geo().addRegions(records);
  const double seconds = secondsSince(start);
  return records.size() == static_cast<std::size_t>(kAnswerRecords) ? seconds : -1;
}

// The plainest program over the same records: read each centre, measure its distance from one
// point, sort by it.
double largeAnswerSortedByHand(const json& given) {
  const double k = 0.017453292519943295;
  const double lat0 = 51.5 * k, lon0 = -0.12 * k;
  const auto start = Clock::now();
  const json& list = given.at("geo_regions");
  std::vector<std::pair<double, std::size_t>> byDistance;
  byDistance.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& record = list[i];
    const double lat = record.at("latitude").get<double>() * k;
    const double lon = record.at("longitude").get<double>() * k;
    const double dLat = std::sin((lat0 - lat) * 0.5);
    const double dLon = std::sin((lon0 - lon) * 0.5);
    const double a = dLat * dLat + std::cos(lat) * std::cos(lat0) * dLon * dLon;
    byDistance.emplace_back(2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 6371000.0, i);
  }
  std::sort(byDistance.begin(), byDistance.end());
  benchmark::DoNotOptimize(byDistance.data());
  return secondsSince(start);
}

void BM_GeofenceEntryPass(benchmark::State& state) {
  Engine engine;
  if (!engine.ready()) {
    state.SkipWithError("cannot make a geofence file in a temporary folder");
    return;
  }
  for (auto _ : state) state.SetIterationTime(engine.entryPass());
}
BENCHMARK(BM_GeofenceEntryPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GeofenceMerge(benchmark::State& state) {
  Engine engine;
  if (!engine.ready()) {
    state.SkipWithError("cannot make a geofence file in a temporary folder");
    return;
  }
  for (auto _ : state) state.SetIterationTime(engine.merge());
}
BENCHMARK(BM_GeofenceMerge)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
  return bench::runThenSummarise(argc, argv, [](bench::Summary& summary) {
    Engine engine;
    if (!engine.ready()) {
      summary.failed("geofences", "cannot make a geofence file in a temporary folder");
      return;
    }
    summary.atMost("entry pass, 20 entries / read+parse+write+rename by hand",
                   bench::alternate(
                       kPairs, [&] { return engine.entryPass(); },
                       [&] { return engine.entryPassByHand(); }, 5),
                   1.5);
    summary.atMost(
        "20-record merge / one hand write of its result",
        bench::alternate(
            kPairs, [&] { return engine.merge(); }, [&] { return engine.mergeResultByHand(); }, 5),
        2.0);
    // Recent fetch at the fix's own position: nothing is due.
    engine.settings().setOldLocation(json{{"Latitude", 51.5}, {"Longitude", -0.12}});
    engine.settings().setFetchGeoRegionTimestamp(wrenfeather::platform::Clock::shared()->now());
    engine.settings().setForceGeoConfigUpdate(false);
    summary.atMost("10,000 fix lists, no fetch due / hand-written sort and distance",
                   bench::alternate(
                       20, [&] { return fixListsThroughTheEngine(engine); }, fixListsByHand, 2),
                   25.0);
    const json large = answer(kAnswerRecords);
    summary.atMost("100,000-record answer merged / hand-written sort by distance",
                   bench::alternate(
                       10, [&] { return largeAnswerThroughTheEngine(engine, large); },
                       [&] { return largeAnswerSortedByHand(large); }, 1),
                   3.0);
  });
}
