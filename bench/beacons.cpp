// The beacon engine, in one run:
//  1. 10,000 ranging callbacks of 5 beacons through a message region's session, against 1,000
//     message rules, with no beacon in its alert range (so nothing is requested), as a ratio to
//     the same matching written by hand over the same rule list: for each beacon, every rule's
//     "uuid" compared ignoring case and its "major" and "minor" as text, the matching rules'
//     values collected and the alert range tested. Goal: at most 2.
//  2. One cool-off stamp (WFBeaconContentData::enableCoolOff, which rewrites
//     "WFLibBeaconsSettings.plist" atomically) as a ratio to writing the same bytes by hand: a
//     temporary file, write, fsync, close, rename, fsync of the folder. Goal: at most 1.5.
//
// The two sides of each pair alternate, so drift on a busy machine hits both alike.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconMessage.h"
#include "Modules/Location/Beacons/WFBeaconRegionSession.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulated/SimLocationManager.h"

using nlohmann::json;

namespace {

using SteadyClock = bench::Clock;
constexpr const char* kUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
constexpr int kRules = 1000;
constexpr int kCallbacks = 10000;
constexpr int kMatchingRounds = 3;
constexpr int kStampPairs = 300;

using bench::secondsSince;

std::string makeTempFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

// 1,000 message rules on the beacons' UUID (every other one in lower case), each for one major
// (every tenth for all majors), all with an alert range the beacons are never within.
json sectionWithRules() {
  json rules = json::array();
  for (int i = 0; i < kRules; ++i) {
    std::string uuid = kUUID;
    if (i % 2) {
      for (char& c : uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    rules.push_back({{"beacon_type", "ibeacon"},
                     {"uuid", uuid},
                     {"major", i % 10 == 0 ? "*" : std::to_string(i % 50)},
                     {"minor", "*"},
                     {"type", "message"},
                     {"priority", i % 7},
                     {"alert_range", "immediate"},
                     {"message_count", 3},
                     {"time_period", 1},
                     {"default_message", "Welcome"}});
  }
  return {{"auto_beacon_notify", true}, {"cooloff_period_minutes", 5}, {"beacon_data", rules}};
}

std::vector<wrenfeather::platform::Beacon> rangedBeacons() {
  std::vector<wrenfeather::platform::Beacon> beacons;
  for (int i = 0; i < 5; ++i) {
    wrenfeather::platform::Beacon b;
    b.proximityUUID = kUUID;
    b.major = static_cast<std::uint16_t>(i + 1);
    b.minor = static_cast<std::uint16_t>(i);
    b.proximity = wrenfeather::platform::Proximity::Far;
    b.accuracy = 4.0 + i;
    beacons.push_back(b);
  }
  return beacons;
}

// What the rule lookup and the range test amount to, written directly over the rule list.
struct HandResult {
  std::string defaultMessage;
  long long count = 0;
  double period = 0;
  std::string range;
};

bool textIs(const json& rule, const char* key, const std::string& text) {
  auto it = rule.find(key);
  return it != rule.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

bool handWithinRange(const std::vector<json>& rules, const wrenfeather::platform::Beacon& beacon) {
  HandResult result;
  const std::string major = std::to_string(beacon.major);
  const std::string minor = std::to_string(beacon.minor);
  for (const json& rule : rules) {
    auto uuid = rule.find("uuid");
    if (uuid == rule.end() || !uuid->is_string() ||
        strcasecmp(uuid->get_ref<const std::string&>().c_str(), beacon.proximityUUID.c_str()) !=
            0) {
      continue;
    }
    if (!textIs(rule, "major", "*") && !textIs(rule, "major", major)) continue;
    if (!textIs(rule, "minor", "*") && !textIs(rule, "minor", minor)) continue;
    if (auto it = rule.find("default_message"); it != rule.end() && it->is_string()) {
      result.defaultMessage = it->get<std::string>();
    }
    if (auto it = rule.find("message_count"); it != rule.end() && it->is_number()) {
      result.count = it->get<long long>();
    }
    if (auto it = rule.find("time_period"); it != rule.end() && it->is_number()) {
      result.period = it->get<double>() * 3600;
    }
    if (auto it = rule.find("alert_range"); it != rule.end() && it->is_string()) {
      result.range = it->get<std::string>();
    }
  }
  if (result.range == "any") return true;
  if (result.range == "immediate")
    return beacon.proximity == wrenfeather::platform::Proximity::Immediate;
  if (result.range == "near") {
    return beacon.proximity == wrenfeather::platform::Proximity::Near ||
           beacon.proximity == wrenfeather::platform::Proximity::Immediate;
  }
  return false;
}

// The message path of one ranging callback after another, and the hand-written matching.
struct MatchingBench {
  std::string folder;
  std::shared_ptr<WFBeaconsConfig> config;
  std::shared_ptr<WFBeaconRegionSessions> sessions;
  std::shared_ptr<WFBeaconRegionSession> session;
  std::vector<wrenfeather::platform::Beacon> beacons = rangedBeacons();
  std::vector<json> rules;

  bool setUp() {
    folder = makeTempFolder("wf-bench-beacons");
    if (folder.empty()) return false;
    auto fileSystem = std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder);
    wrenfeather::platform::FileSystem::setShared(fileSystem);
    auto store =
        std::make_shared<WFBeaconsSettings>(fileSystem, wrenfeather::platform::Clock::shared());
    config = std::make_shared<WFBeaconsConfig>(nullptr, store);
    config->isBeaconsFound(sectionWithRules());
    auto manager = std::make_shared<wrenfeather::platform::SimLocationManager>();
    sessions = std::make_shared<WFBeaconRegionSessions>(manager, nullptr, config, nullptr, nullptr,
                                                        nullptr, nullptr);
    session = sessions->getSessionWithRegion(config->messageBeaconRegions().at(0));
    // The hand-written side reads the very rules the library sorted.
    rules = config->beaconMessageRules();
    return session->isMessageType();
  }

  double libraryRound() {
    const auto start = SteadyClock::now();
    for (int i = 0; i < kCallbacks; ++i) session->rangingBeacons(beacons, nullptr);
    const double seconds = secondsSince(start);
    // Beacons held in cool-off would skip the matching: such a round does not count.
    return session->beaconMessage()->isBeaconsInCooloff() ? -1 : seconds;
  }

  double handRound() const {
    const auto start = SteadyClock::now();
    int within = 0;
    for (int i = 0; i < kCallbacks; ++i) {
      for (const auto& beacon : beacons) within += handWithinRange(rules, beacon);
    }
    benchmark::DoNotOptimize(within);
    return secondsSince(start);
  }
};

// One cool-off stamp, and the same bytes written by hand.
struct StampBench {
  std::string folder;
  std::shared_ptr<wrenfeather::platform::LinuxFileSystem> fileSystem;
  std::shared_ptr<WFBeaconsSettings> store;
  std::shared_ptr<WFBeaconContentData> data;

  bool setUp() {
    folder = makeTempFolder("wf-bench-beacon-stamp");
    if (folder.empty()) return false;
    fileSystem = std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder);
    store = std::make_shared<WFBeaconsSettings>(fileSystem, wrenfeather::platform::Clock::shared());
    auto config = std::make_shared<WFBeaconsConfig>(nullptr, store);
    // A stored section of a realistic size: ten rules.
    json section = sectionWithRules();
    section["beacon_data"].erase(section["beacon_data"].begin() + 10, section["beacon_data"].end());
    config->isBeaconsFound(section);
    data = config->getBeaconContentData(rangedBeacons().front());
    data->enableCoolOff();
    return fileSystem->fileExists(*store->filePath());
  }

  double libraryRound() {
    const auto start = SteadyClock::now();
    data->enableCoolOff();
    return secondsSince(start);
  }

  double handRound() const {
    // The very bytes the store wrote last (read before the clock starts).
    auto written = fileSystem->readFile(*store->filePath());
    if (!written) return -1;
    const auto start = SteadyClock::now();
    if (!bench::writeByHand(folder, folder + "/Hand.plist", written->data(), written->size()))
      return -1;
    return secondsSince(start);
  }
};

}  // namespace

int main(int argc, char** argv) {
  WFLog::sharedInstance()->setLogLevel(WFLogLevelOff);
  wrenfeather::platform::Dispatch::setMainThread();
  return bench::runThenSummarise(argc, argv, [](bench::Summary& summary) {
    const char* matchingName = "10,000 ranging callbacks x 5 beacons x 1,000 rules / by hand";
    MatchingBench matching;
    if (matching.setUp()) {
      summary.atMost(matchingName,
                     bench::alternate(
                         kMatchingRounds, [&] { return matching.libraryRound(); },
                         [&] { return matching.handRound(); }, 0),
                     2.0);
    } else {
      summary.failed(matchingName, "set-up failed");
    }
    if (!matching.folder.empty()) std::filesystem::remove_all(matching.folder);

    const char* stampName = "cool-off stamp / raw write+fsync+rename of its bytes";
    StampBench stamp;
    if (stamp.setUp()) {
      summary.atMost(
          stampName,
          bench::alternate(
              kStampPairs, [&] { return stamp.libraryRound(); }, [&] { return stamp.handRound(); }),
          1.5);
    } else {
      summary.failed(stampName, "set-up failed");
    }
    if (!stamp.folder.empty()) std::filesystem::remove_all(stamp.folder);
  });
}
