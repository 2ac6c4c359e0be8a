#include "Modules/Location/Beacons/WFBeaconsConfig.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"

using nlohmann::json;

namespace {

constexpr const char* kAutoBeaconNotify = "auto_beacon_notify";
constexpr const char* kBeaconData = "beacon_data";
constexpr const char* kBeaconType = "beacon_type";
constexpr const char* kType = "type";
constexpr const char* kPriority = "priority";
constexpr const char* kShowDefaultIfNoNetwork = "show_default_if_no_network";
constexpr const char* kDefaultMessage = "default_message";
constexpr const char* kMessageCount = "message_count";
constexpr const char* kTimePeriod = "time_period";
constexpr const char* kAlertRange = "alert_range";
constexpr const char* kWildcard = "*";

constexpr const char* kTypeMessage = "message";
constexpr const char* kTypeData = "data";
constexpr const char* kTypeMessageAndData = "message;data";

std::string textOf(const json& rule, const char* key) {
  const json* value = wrenfeather::findEntry(rule, key);
  return wf_description(value ? *value : json());
}

bool hasText(const json& rule, const char* key, const char* text) {
  const json* value = wrenfeather::findEntry(rule, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool isMessageRule(const json& rule) {
  return hasText(rule, kType, kTypeMessage) || hasText(rule, kType, kTypeMessageAndData);
}

bool isDataRule(const json& rule) {
  return hasText(rule, kType, kTypeData) || hasText(rule, kType, kTypeMessageAndData);
}

// Highest priority first; rules without a numeric priority after all numbered ones, each group
// in its given order.
void sortByPriority(std::vector<json>& rules) {
  auto priority = [](const json& rule) -> std::optional<double> {
    const json* value = wrenfeather::findEntry(rule, kPriority);
    return value ? wrenfeather::realValue(*value) : std::nullopt;
  };
  std::stable_sort(rules.begin(), rules.end(), [&](const json& a, const json& b) {
    auto pa = priority(a);
    auto pb = priority(b);
    if (!pb) return pa.has_value();
    if (!pa) return false;
    return *pa > *pb;
  });
}

// A value of "major" or "minor" as a 16-bit beacon field: text of decimal digits or a whole
// number, from 0 to 65535.
std::optional<std::uint16_t> beaconField(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
  }
  auto real = wrenfeather::realValue(*value);
  if (!real || *real < 0 || *real > 65535 ||
      *real != static_cast<double>(static_cast<int>(*real))) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*real);
}

void warnInvalidField(const json& rule, const char* key) {
  WFLogMessage(WFLogLevelWarn, textOf(rule, key) + " seems to be an invalid " + key +
                                   " (a whole number from 0 to 65535 is needed), beacon config "
                                   "ignored");
}

}  // namespace

// A message rule prepared for matching: the lookup runs once per ranged beacon per callback, over
// every message rule.
struct WFMatchRule {
  enum class Field { Any, Exact, Never };
  std::optional<std::string> uuid;  // upper-case; nullopt: not text, never matches
  Field majorKind = Field::Never;
  std::string major;
  Field minorKind = Field::Never;
  std::string minor;
  std::string ruleId;

  static Field field(const json& rule, const char* key, std::string& out) {
    const json* value = wrenfeather::findEntry(rule, key);
    if (!value || !value->is_string()) return Field::Never;
    out = value->get<std::string>();
    return out == kWildcard ? Field::Any : Field::Exact;
  }

  explicit WFMatchRule(const json& rule) : ruleId(WFBeaconsConfig::getRuleIdForIndex(rule)) {
    const json* value = wrenfeather::findEntry(rule, WFBeaconsConfig::uuidKey());
    if (value && value->is_string()) uuid = wrenfeather::asciiUpper(value->get<std::string>());
    majorKind = field(rule, WFBeaconsConfig::majorKey(), major);
    minorKind = field(rule, WFBeaconsConfig::minorKey(), minor);
  }

  bool matches(const std::string& uuidUpper, const std::string& beaconMajor,
               const std::string& beaconMinor) const {
    if (!uuid || *uuid != uuidUpper) return false;
    if (majorKind == Field::Never || (majorKind == Field::Exact && major != beaconMajor)) {
      return false;
    }
    return minorKind == Field::Any || (minorKind == Field::Exact && minor == beaconMinor);
  }
};

struct WFBeaconsConfig::Lists {
  bool rulesBuilt = false;
  std::optional<json> source;  // the stored section the rules came from
  std::vector<json> messageRules;
  std::vector<WFMatchRule> matchRules;  // parallel to messageRules
  std::vector<json> dataRules;
  std::optional<std::vector<wrenfeather::platform::BeaconRegionPtr>> messageRegions;
  std::optional<std::vector<wrenfeather::platform::BeaconRegionPtr>> dataRegions;
};

namespace {

void compile(WFBeaconsConfig::Lists& lists) {
  lists.matchRules.clear();
  lists.matchRules.reserve(lists.messageRules.size());
  for (const auto& rule : lists.messageRules) lists.matchRules.emplace_back(rule);
}

// The rule lookup for one beacon. REQUIRES: the store's lock, with the beacon current.
std::shared_ptr<WFBeaconContentData> lookUp(const WFBeaconsConfig::Lists& built,
                                            const std::shared_ptr<WFBeaconsSettings>& store,
                                            const wrenfeather::platform::Beacon& beacon);

}  // namespace

WFBeaconsConfig::WFBeaconsConfig(std::shared_ptr<WFSettings> settings)
    : WFBeaconsConfig(std::move(settings), nullptr) {}

WFBeaconsConfig::WFBeaconsConfig(std::shared_ptr<WFSettings>,
                                 std::shared_ptr<WFBeaconsSettings> beaconsSettings)
    : beaconsSettings_(std::move(beaconsSettings)), lists_(std::make_unique<Lists>()) {
  // Made here rather than on first use: content answers read it from the HTTP client's queue.
  if (!beaconsSettings_) beaconsSettings_ = std::make_shared<WFBeaconsSettings>();
}

WFBeaconsConfig::~WFBeaconsConfig() = default;

const std::shared_ptr<WFBeaconsSettings>& WFBeaconsConfig::beaconsSettings() const {
  return beaconsSettings_;
}

WFBeaconsConfig::Lists& WFBeaconsConfig::lists() {
  Lists& lists = *lists_;
  if (lists.rulesBuilt) return lists;
  lists.rulesBuilt = true;
  lists.source = beaconsSettings()->serverConfig();
  if (lists.source) {
    const json* rules = wrenfeather::findEntry(*lists.source, kBeaconData);
    if (rules && rules->is_array()) {
      for (const auto& rule : *rules) {
        if (!rule.is_object()) continue;
        if (isMessageRule(rule)) lists.messageRules.push_back(rule);
        if (isDataRule(rule)) lists.dataRules.push_back(rule);
      }
    }
  }
  sortByPriority(lists.messageRules);
  compile(lists);
  return lists;
}

bool WFBeaconsConfig::isBeaconsFound(std::optional<json> section) {
  auto& store = beaconsSettings();
  store->setServerConfig(std::move(section));
  // Lists built earlier in this process (say for a region event before the first section of the
  // process arrived) would otherwise pin the rules of an older section until relaunch. Sessions
  // made from them keep their types.
  if (lists_->rulesBuilt && lists_->source != store->serverConfig())
    lists_ = std::make_unique<Lists>();
  return !beaconMessageRules().empty() || !beaconDataRules().empty();
}

bool WFBeaconsConfig::isNotify() {
  auto notify = beaconsSettings()->serverConfigValue(kAutoBeaconNotify);
  return notify && wrenfeather::boolValue(*notify);
}

const std::vector<json>& WFBeaconsConfig::beaconMessageRules() { return lists().messageRules; }

const std::vector<json>& WFBeaconsConfig::beaconDataRules() { return lists().dataRules; }

void WFBeaconsConfig::setBeaconMessageRules(std::vector<json> rules) {
  Lists& built = lists();
  sortByPriority(rules);
  built.messageRules = std::move(rules);
  compile(built);
}

const std::vector<wrenfeather::platform::BeaconRegionPtr>& WFBeaconsConfig::messageBeaconRegions() {
  Lists& built = lists();
  if (!built.messageRegions) {
    built.messageRegions.emplace();
    for (const auto& rule : built.messageRules) {
      if (!wrenfeather::validIBeaconRule(rule)) continue;
      wrenfeather::platform::BeaconRegionPtr region;
      if (hasText(rule, kType, kTypeMessageAndData)) {
        region = beaconRegionFromRule(rule);
      } else {
        // A plain message rule watches its whole UUID, whatever its major and minor.
        region = wrenfeather::platform::BeaconRegion::make(textOf(rule, uuidKey()), std::nullopt,
                                                           std::nullopt, getRuleIdForIndex(rule));
      }
      if (region) built.messageRegions->push_back(std::move(region));
    }
  }
  return *built.messageRegions;
}

const std::vector<wrenfeather::platform::BeaconRegionPtr>& WFBeaconsConfig::dataBeaconRegions() {
  Lists& built = lists();
  if (!built.dataRegions) {
    built.dataRegions.emplace();
    for (const auto& rule : built.dataRules) {
      if (!wrenfeather::validIBeaconRule(rule)) continue;
      if (auto region = beaconRegionFromRule(rule)) built.dataRegions->push_back(std::move(region));
    }
  }
  return *built.dataRegions;
}

std::string WFBeaconsConfig::getRuleIdForIndex(const json& rule) {
  return wf_regionIdForBeaconRule(rule);
}

wrenfeather::platform::BeaconRegionPtr WFBeaconsConfig::beaconRegionFromRule(const json& rule) {
  const std::string uuid = textOf(rule, uuidKey());
  if (!wrenfeather::platform::BeaconRegion::canonicalUUID(uuid)) {
    WFLogMessage(WFLogLevelWarn,
                 textOf(rule, uuidKey()) + " seems to be an invalid UUID, beacon config ignored");
    return nullptr;
  }
  const std::string identifier = getRuleIdForIndex(rule);
  if (hasText(rule, majorKey(), kWildcard)) {
    return wrenfeather::platform::BeaconRegion::make(uuid, std::nullopt, std::nullopt, identifier);
  }
  // A major or minor outside the 16 bits of a beacon field would watch other beacons once cut to
  // fit: such a rule builds no region.
  auto major = beaconField(wrenfeather::findEntry(rule, majorKey()));
  if (!major) {
    warnInvalidField(rule, majorKey());
    return nullptr;
  }
  if (hasText(rule, minorKey(), kWildcard)) {
    return wrenfeather::platform::BeaconRegion::make(uuid, major, std::nullopt, identifier);
  }
  auto minor = beaconField(wrenfeather::findEntry(rule, minorKey()));
  if (!minor) {
    warnInvalidField(rule, minorKey());
    return nullptr;
  }
  return wrenfeather::platform::BeaconRegion::make(uuid, major, minor, identifier);
}

std::shared_ptr<WFBeaconContentData> WFBeaconsConfig::getBeaconContentData(
    const wrenfeather::platform::Beacon& beacon) {
  auto& store = beaconsSettings();
  Lists& built = lists();
  // The whole lookup runs under the store's lock: the rule ids it leaves current are the ones
  // its content data records.
  return store->withBeacon(beacon, [&] { return lookUp(built, store, beacon); });
}

namespace {

std::shared_ptr<WFBeaconContentData> lookUp(const WFBeaconsConfig::Lists& built,
                                            const std::shared_ptr<WFBeaconsSettings>& store,
                                            const wrenfeather::platform::Beacon& beacon) {
  auto data = WFBeaconContentData::beaconDataWithSettings(store);

  const std::string uuid = wrenfeather::asciiUpper(beacon.proximityUUID);
  const std::string major = std::to_string(beacon.major);
  const std::string minor = std::to_string(beacon.minor);
  // Every matching rule is applied, highest priority first: for each value the last matching rule
  // that carries it decides.
  bool countRuleMatched = false;
  std::optional<std::string> periodRuleId;
  for (std::size_t i = 0; i < built.matchRules.size(); ++i) {
    const WFMatchRule& match = built.matchRules[i];
    if (!match.matches(uuid, major, minor)) continue;
    const json& rule = built.messageRules[i];
    const json* showDefault = wrenfeather::findEntry(rule, kShowDefaultIfNoNetwork);
    const bool takesDefault =
        !showDefault || !((showDefault->is_boolean() && !showDefault->get<bool>()) ||
                          (showDefault->is_number() && showDefault->get<double>() == 0));
    if (takesDefault) {
      const json* message = wrenfeather::findEntry(rule, kDefaultMessage);
      data->setDefaultMessage(message && message->is_string()
                                  ? std::optional<std::string>(message->get<std::string>())
                                  : std::nullopt);
    }
    if (const json* count = wrenfeather::findEntry(rule, kMessageCount)) {
      if (auto value = wrenfeather::integerValue(*count)) {
        data->setMaximumMessageCount(*value);
        store->setMessageCountRuleId(match.ruleId);
        countRuleMatched = true;
      }
    }
    if (const json* period = wrenfeather::findEntry(rule, kTimePeriod)) {
      if (auto hours = wrenfeather::realValue(*period)) {
        data->setMaximumMessageTimePeriod(*hours * 60 * 60);
        store->setPeriodStartRuleId(match.ruleId);
        periodRuleId = match.ruleId;
      }
    }
    // A value that is not text replaces an earlier one all the same, and is never in range.
    if (const json* range = wrenfeather::findEntry(rule, kAlertRange)) {
      data->setAlertRange(range->is_string() ? std::optional<std::string>(range->get<std::string>())
                                             : std::nullopt);
    }
  }
  // A period without a count still allows one message per period: without a count rule of its own
  // the lookup would count under an earlier beacon's rule, or under none and let every message
  // through. Such messages are counted under the period rule's id, with a limit of 0.
  if (periodRuleId && !countRuleMatched) {
    data->setMaximumMessageCount(0);
    store->setMessageCountRuleId(periodRuleId);
  }
  data->setRuleIds(store->periodStartRuleId(), store->messageCountRuleId());
  return data;
}

}  // namespace

namespace wrenfeather {

bool validIBeaconRule(const json& rule) {
  if (!hasText(rule, kBeaconType, "ibeacon")) return false;
  if (!platform::BeaconRegion::canonicalUUID(textOf(rule, WFBeaconsConfig::uuidKey()))) {
    WFLogMessage(WFLogLevelWarn, textOf(rule, WFBeaconsConfig::uuidKey()) +
                                     " seems to be an invalid UUID, beacon config ignored");
    return false;
  }
  return true;
}

}  // namespace wrenfeather
