#include "Modules/Location/Beacons/WFBeaconsConfig.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "Platform/Dispatch.h"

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
  const json* value = wrenfeather::jsonMember(rule, key);
  return wf_description(value ? *value : json());
}

bool hasText(const json& rule, const char* key, const char* text) {
  const json* value = wrenfeather::jsonMember(rule, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The combined type is compared as one string, not split at the semicolon, so "data;message" is
// neither a message nor a data rule.
bool isMessageRule(const json& rule) {
  return hasText(rule, kType, kTypeMessage) || hasText(rule, kType, kTypeMessageAndData);
}

bool isDataRule(const json& rule) {
  return hasText(rule, kType, kTypeData) || hasText(rule, kType, kTypeMessageAndData);
}

// Highest priority first; rules without a numeric priority after all numbered ones, each group
// in its given order. Each rule's priority is read once.
void sortByPriority(std::vector<json>& rules) {
  struct Keyed {
    std::optional<double> priority;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const json* value = wrenfeather::jsonMember(rules[i], kPriority);
    keyed.push_back({value ? wrenfeather::realValue(*value) : std::nullopt, i});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (!b.priority) return a.priority.has_value();
    if (!a.priority) return false;
    return *a.priority > *b.priority;
  });
  std::vector<json> sorted;
  sorted.reserve(rules.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(rules[k.index]));
  rules = std::move(sorted);
}

// A value of "major" or "minor" as a 16-bit beacon field: text of decimal digits or a whole
// number, from 0 to 65535.
std::optional<std::uint16_t> beaconField(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // The length limit keeps n at 99999 or less, so the sum below cannot overflow. "00007" is read
    // as 7, while "000007" is refused.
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
  // The range tests come before the cast to int, which would be undefined for huge or infinite
  // values. 7.0 passes; 12.5 is cut to 12, differs and is refused.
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
// every message rule, so each rule's identity and values are read out of its JSON once, when the
// lists are built.
struct WFMatchRule {
  enum class Field { Any, Exact, Never };
  std::optional<std::string> uuid;  // upper-case; nullopt: not text, never matches
  Field majorKind = Field::Never;
  std::uint16_t major = 0;
  Field minorKind = Field::Never;
  std::uint16_t minor = 0;
  std::string ruleId;

  // The values the rule carries; a value it lacks leaves an earlier rule's in place.
  bool takesDefault = false;
  std::optional<std::string> defaultMessage;  // when takesDefault
  std::optional<std::int64_t> messageCount;
  std::optional<double> timePeriodSeconds;
  bool hasAlertRange = false;
  std::optional<std::string> alertRange;  // when hasAlertRange; nullopt for a value not text

  // A beacon's major and minor are compared as the decimal text of the number: only text that is
  // exactly that form of a 16-bit number ever matches.
  static Field field(const json& rule, const char* key, std::uint16_t& out) {
    const json* value = wrenfeather::jsonMember(rule, key);
    if (!value || !value->is_string()) return Field::Never;
    const auto& text = value->get_ref<const std::string&>();
    if (text == kWildcard) return Field::Any;
    auto number = beaconField(value);
    if (!number || std::to_string(*number) != text) return Field::Never;
    out = *number;
    return Field::Exact;
  }

  explicit WFMatchRule(const json& rule) : ruleId(WFBeaconsConfig::getRuleIdForIndex(rule)) {
    if (auto text = wrenfeather::jsonTextMember(rule, WFBeaconsConfig::uuidKey())) {
      uuid = wrenfeather::asciiUpper(std::move(*text));
    }
    majorKind = field(rule, WFBeaconsConfig::majorKey(), major);
    minorKind = field(rule, WFBeaconsConfig::minorKey(), minor);

    const json* showDefault = wrenfeather::jsonMember(rule, kShowDefaultIfNoNetwork);
    takesDefault = !showDefault || !((showDefault->is_boolean() && !showDefault->get<bool>()) ||
                                     (showDefault->is_number() && showDefault->get<double>() == 0));
    if (takesDefault) defaultMessage = wrenfeather::jsonTextMember(rule, kDefaultMessage);
    if (const json* count = wrenfeather::jsonMember(rule, kMessageCount)) {
      messageCount = wrenfeather::integerValue(*count);
    }
    if (const json* period = wrenfeather::jsonMember(rule, kTimePeriod)) {
      if (auto hours = wrenfeather::realValue(*period)) timePeriodSeconds = *hours * 60 * 60;
    }
    if (const json* range = wrenfeather::jsonMember(rule, kAlertRange)) {
      hasAlertRange = true;
      alertRange = wrenfeather::jsonText(range);
    }
  }

  bool matches(const std::string& uuidUpper, std::uint16_t beaconMajor,
               std::uint16_t beaconMinor) const {
    if (!uuid || *uuid != uuidUpper) return false;
    if (majorKind == Field::Never || (majorKind == Field::Exact && major != beaconMajor)) {
      return false;
    }
    return minorKind == Field::Any || (minorKind == Field::Exact && minor == beaconMinor);
  }
};

struct WFBeaconsConfig::Lists {
  bool rulesBuilt = false;
  std::vector<json> messageRules;
  std::vector<WFMatchRule> matchRules;  // parallel to messageRules
  std::vector<json> dataRules;
  std::optional<std::vector<wrenfeather::platform::BeaconRegionPtr>> messageRegions;
  std::optional<std::vector<wrenfeather::platform::BeaconRegionPtr>> dataRegions;
};

namespace {

// Must run after each change to the order or content of messageRules, because getBeaconContentData
// uses one index for both vectors.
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
  assert(wrenfeather::platform::Dispatch::isMainThread() &&
         "beacon rule lists touched off the main thread");
  Lists& lists = *lists_;
  if (lists.rulesBuilt) return lists;
  lists.rulesBuilt = true;
  // The store hands out a copy: its rules are moved into the lists, copied only for a rule of both
  // kinds.
  std::optional<json> source = beaconsSettings()->serverConfig();
  if (source) {
    auto rules = source->find(kBeaconData);
    if (rules != source->end() && rules->is_array()) {
      for (auto& rule : *rules) {
        if (!rule.is_object()) continue;
        const bool message = isMessageRule(rule);
        const bool data = isDataRule(rule);
        if (message && data) lists.messageRules.push_back(rule);
        if (data) {
          lists.dataRules.push_back(std::move(rule));
        } else if (message) {
          lists.messageRules.push_back(std::move(rule));
        }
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
  // Built again from what was stored: lists built earlier in this process (say for a region event
  // before the first section of the process arrived) would otherwise pin the rules of an older
  // section until relaunch. Sessions made from them keep their types.
  assert(wrenfeather::platform::Dispatch::isMainThread() &&
         "beacon rule lists touched off the main thread");
  lists_ = std::make_unique<Lists>();
  return !beaconMessageRules().empty() || !beaconDataRules().empty();
}

// Reads the store directly, so it does not depend on the cached lists; a missing value means
// false.
bool WFBeaconsConfig::isNotify() {
  auto notify = beaconsSettings()->serverConfigValue(kAutoBeaconNotify);
  return notify && wrenfeather::boolValue(*notify);
}

const std::vector<json>& WFBeaconsConfig::beaconMessageRules() { return lists().messageRules; }

const std::vector<json>& WFBeaconsConfig::beaconDataRules() { return lists().dataRules; }

void WFBeaconsConfig::setBeaconMessageRules(std::vector<json> rules) {
  // Builds the lists first: with rulesBuilt still false, a later call would append the section's
  // rules to the ones set here.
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
  auto major = beaconField(wrenfeather::jsonMember(rule, majorKey()));
  if (!major) {
    warnInvalidField(rule, majorKey());
    return nullptr;
  }
  if (hasText(rule, minorKey(), kWildcard)) {
    return wrenfeather::platform::BeaconRegion::make(uuid, major, std::nullopt, identifier);
  }
  auto minor = beaconField(wrenfeather::jsonMember(rule, minorKey()));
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
  // Every matching rule is applied, highest priority first: for each value the last matching rule
  // that carries it decides.
  const WFMatchRule* defaultRule = nullptr;
  const WFMatchRule* countRule = nullptr;
  const WFMatchRule* periodRule = nullptr;
  const WFMatchRule* rangeRule = nullptr;
  for (const WFMatchRule& match : built.matchRules) {
    if (!match.matches(uuid, beacon.major, beacon.minor)) continue;
    if (match.takesDefault) defaultRule = &match;
    if (match.messageCount) countRule = &match;
    if (match.timePeriodSeconds) periodRule = &match;
    // A value that is not text replaces an earlier one all the same, and is never in range.
    if (match.hasAlertRange) rangeRule = &match;
  }
  if (defaultRule) data->setDefaultMessage(defaultRule->defaultMessage);
  if (countRule) {
    data->setMaximumMessageCount(*countRule->messageCount);
    store->setMessageCountRuleId(countRule->ruleId);
  }
  if (periodRule) {
    data->setMaximumMessageTimePeriod(*periodRule->timePeriodSeconds);
    store->setPeriodStartRuleId(periodRule->ruleId);
  }
  if (rangeRule) data->setAlertRange(rangeRule->alertRange);
  // A period without a count still allows one message per period: without a count rule of its own
  // the lookup would count under an earlier beacon's rule, or under none and let every message
  // through. Such messages are counted under the period rule's id, with a limit of 0.
  if (periodRule && !countRule) {
    data->setMaximumMessageCount(0);
    store->setMessageCountRuleId(periodRule->ruleId);
  }
  data->setRuleIds(store->periodStartRuleId(), store->messageCountRuleId());
  return data;
}

}  // namespace

namespace wrenfeather {

// Another beacon type is skipped silently, while a bad UUID is logged. Major and minor are not
// checked here but in beaconRegionFromRule, since a plain message rule does not use them for its
// region.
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
