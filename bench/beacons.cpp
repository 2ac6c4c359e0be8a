// The beacon engine, in one run:
//  1. 10,000 ranging callbacks of 5 beacons through a message region's session, against 1,000
//     message rules, with no beacon in its alert range (so nothing is requested), as a ratio to
//     the same matching written by hand as a program would write it: the rules prepared once
//     (UUID in upper case, major and minor as numbers, values read out of the JSON), then for each
//     beacon every rule compared, the matching rules' values collected and the alert range tested.
//     Goal: at most 2.
//  2. Applying a section of 10,000 rules (WFBeaconsConfig::isBeaconsFound over a store kept in
//     memory) as a ratio to building the same index by hand: the section copied, its rules split
//     by type, the message rules sorted by priority and each prepared once. Goal: at most 2.
//  3. One cool-off stamp (WFBeaconContentData::enableCoolOff, which rewrites
//     "WFLibBeaconsSettings.plist" atomically) as a ratio to writing the same bytes by hand: a
//     temporary file, write, fsync, close, rename, fsync of the folder. Goal: at most 1.5.
//
// The two sides of each pair alternate, so drift on a busy machine hits both alike.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
constexpr int kApplyRules = 10000;
constexpr int kApplyPairs = 15;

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

// The hand-written program the lookup is measured against: the rules are prepared once (UUID in
// upper case, major and minor as numbers, the values read out of the JSON), then each beacon
// walks them, the last matching rule that carries a value deciding it, and tests the alert range.
enum class HandRange { None, Any, Immediate, Near, Other };

struct HandRule {
  std::string uuid;
  std::string id;  // the key its message counts are kept under
  int major = -1;  // -1: any
  int minor = -1;
  const std::string* defaultMessage = nullptr;
  bool hasCount = false;
  long long count = 0;
  bool hasPeriod = false;
  double period = 0;
  HandRange range = HandRange::None;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A text "major" or "minor": -1 for "*", the number for digits, -2 (never matches) otherwise.
int handField(const json& rule, const char* key) {
  auto it = rule.find(key);
  if (it == rule.end() || !it->is_string()) return -2;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "*") return -1;
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return -2;
  }
  const int n = std::stoi(text);
  return n > 65535 ? -2 : n;
}

HandRule prepareByHand(const json& rule) {
  HandRule out;
  if (auto it = rule.find("uuid"); it != rule.end() && it->is_string()) {
    out.uuid = upper(it->get<std::string>());
  }
  auto text = [&](const char* key) {
    auto it = rule.find(key);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string("(null)");
  };
  out.id = text("uuid") + "_" + text("major") + "_" + text("minor");
  out.major = handField(rule, "major");
  out.minor = handField(rule, "minor");
  if (auto it = rule.find("default_message"); it != rule.end() && it->is_string()) {
    out.defaultMessage = &it->get_ref<const std::string&>();
  }
  if (auto it = rule.find("message_count"); it != rule.end() && it->is_number()) {
    out.hasCount = true;
    out.count = it->get<long long>();
  }
  if (auto it = rule.find("time_period"); it != rule.end() && it->is_number()) {
    out.hasPeriod = true;
    out.period = it->get<double>() * 3600;
  }
  if (auto it = rule.find("alert_range"); it != rule.end()) {
    const std::string range = it->is_string() ? it->get<std::string>() : "";
    out.range = range == "any"         ? HandRange::Any
                : range == "immediate" ? HandRange::Immediate
                : range == "near"      ? HandRange::Near
                                       : HandRange::Other;
  }
  return out;
}

std::vector<HandRule> prepareAllByHand(const std::vector<json>& rules) {
  std::vector<HandRule> prepared;
  prepared.reserve(rules.size());
  for (const json& rule : rules) prepared.push_back(prepareByHand(rule));
  return prepared;
}

bool handWithinRange(const std::vector<HandRule>& rules,
                     const wrenfeather::platform::Beacon& beacon) {
  const std::string uuid = upper(beacon.proximityUUID);
  const std::string* defaultMessage = nullptr;
  long long count = 0;
  double period = 0;
  HandRange range = HandRange::None;
  for (const HandRule& rule : rules) {
    if (rule.uuid != uuid) continue;
    if (rule.major != -1 && rule.major != beacon.major) continue;
    if (rule.minor != -1 && rule.minor != beacon.minor) continue;
    if (rule.defaultMessage) defaultMessage = rule.defaultMessage;
    if (rule.hasCount) count = rule.count;
    if (rule.hasPeriod) period = rule.period;
    if (rule.range != HandRange::None) range = rule.range;
  }
  benchmark::DoNotOptimize(defaultMessage);
  benchmark::DoNotOptimize(count);
  benchmark::DoNotOptimize(period);
  switch (range) {
    case HandRange::Any:
      return true;
    case HandRange::Immediate:
      return beacon.proximity == wrenfeather::platform::Proximity::Immediate;
    case HandRange::Near:
      return beacon.proximity == wrenfeather::platform::Proximity::Near ||
             beacon.proximity == wrenfeather::platform::Proximity::Immediate;
    default:
      return false;
  }
}

// The message path of one ranging callback after another, and the hand-written matching.
struct MatchingBench {
  std::string folder;
  std::shared_ptr<WFBeaconsConfig> config;
  std::shared_ptr<WFBeaconRegionSessions> sessions;
  std::shared_ptr<WFBeaconRegionSession> session;
  std::vector<wrenfeather::platform::Beacon> beacons = rangedBeacons();
  std::vector<json> rules;
  std::vector<HandRule> prepared;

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
    prepared = prepareAllByHand(rules);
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
      for (const auto& beacon : beacons) within += handWithinRange(prepared, beacon);
    }
    benchmark::DoNotOptimize(within);
    return secondsSince(start);
  }
};

// A file system without a documents folder: the beacon store keeps the section in memory, so the
// apply figure is the rules' preparation, not the file write (the stamp figure has that).
class NoDocumentsFileSystem : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::optional<std::string> documentsDirectory() const override { return std::nullopt; }
};

// A section of 10,000 rules: message, data and both, on a hundred UUIDs, half without a priority.
json largeSection(int cooloffMinutes) {
  json rules = json::array();
  const char* types[] = {"message", "data", "message;data"};
  for (int i = 0; i < kApplyRules; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "E2C56DB5-DFFB-48D2-B060-D0F5A710%04X", i % 100);
    json rule = {{"beacon_type", "ibeacon"},
                 {"uuid", uuid},
                 {"major", i % 10 == 0 ? "*" : std::to_string(i % 500)},
                 {"minor", i % 3 == 0 ? "*" : std::to_string(i % 7)},
                 {"type", types[i % 3]},
                 {"alert_range", "near"},
                 {"message_count", 3},
                 {"time_period", 1},
                 {"default_message", "Welcome"}};
    if (i % 2) rule["priority"] = i % 13;
    rules.push_back(std::move(rule));
  }
  return {{"auto_beacon_notify", true},
          {"cooloff_period_minutes", cooloffMinutes},
          {"beacon_data", rules}};
}

// Applying a section (stored, then split and prepared for matching), and the same index built by
// hand: the section copied, its rules split by type, the message rules sorted by priority and
// prepared once.
struct ApplyBench {
  std::shared_ptr<WFBeaconsConfig> config;
  json sections[2] = {largeSection(5), largeSection(6)};
  int next = 0;

  bool setUp() {
    auto fileSystem = std::make_shared<NoDocumentsFileSystem>(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(""));
    auto store =
        std::make_shared<WFBeaconsSettings>(fileSystem, wrenfeather::platform::Clock::shared());
    config = std::make_shared<WFBeaconsConfig>(nullptr, store);
    return config->isBeaconsFound(sections[1]) && !config->beaconMessageRules().empty() &&
           !config->beaconDataRules().empty();
  }

  double libraryRound() {
    // A section other than the one applied last, so that the rules are prepared again.
    json section = sections[next];
    next = 1 - next;
    const auto start = SteadyClock::now();
    const bool found = config->isBeaconsFound(std::move(section));
    const double seconds = secondsSince(start);
    return found ? seconds : -1;
  }

  // The hand-written index, replaced at each round as the library replaces its lists.
  json handStored;
  std::vector<json> handMessageRules;
  std::vector<json> handDataRules;
  std::vector<HandRule> handPrepared;

  double handRound() {
    const json& section = sections[next];
    const auto start = SteadyClock::now();
    handStored = section;
    std::vector<json> messageRules;
    std::vector<json> dataRules;
    for (const json& rule : handStored["beacon_data"]) {
      auto type = rule.find("type");
      if (type == rule.end() || !type->is_string()) continue;
      const auto& text = type->get_ref<const std::string&>();
      if (text == "message" || text == "message;data") messageRules.push_back(rule);
      if (text == "data" || text == "message;data") dataRules.push_back(rule);
    }
    auto priority = [](const json& rule) {
      auto it = rule.find("priority");
      return it != rule.end() && it->is_number() ? it->get<double>() : -1e300;
    };
    std::stable_sort(messageRules.begin(), messageRules.end(),
                     [&](const json& a, const json& b) { return priority(a) > priority(b); });
    handPrepared = prepareAllByHand(messageRules);
    handMessageRules = std::move(messageRules);
    handDataRules = std::move(dataRules);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(handPrepared.data());
    return seconds;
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

    const char* applyName = "applying a section of 10,000 rules / the same index by hand";
    ApplyBench apply;
    if (apply.setUp()) {
      summary.atMost(
          applyName,
          bench::alternate(
              kApplyPairs, [&] { return apply.libraryRound(); }, [&] { return apply.handRound(); }),
          2.0);
    } else {
      summary.failed(applyName, "set-up failed");
    }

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
