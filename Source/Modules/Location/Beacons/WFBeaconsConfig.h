#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LocationManager.h"

class WFBeaconContentData;
class WFBeaconsSettings;
class WFSettings;

// The "beacon" section of the remote configuration, split into rules and regions: message rules
// (sorted by "priority", highest first, rules without a numeric priority after them in their
// configuration order), data rules (configuration order), and the beacon regions of the valid
// rules of each kind. For one ranged beacon the rule lookup collects the values of every matching
// message rule into a WFBeaconContentData.
//
// The lists are built on first read from the section stored in the beacon settings store, and
// built again at each isBeaconsFound. Building them prepares the message rules for the lookup:
// each rule's identity and values are read out of its JSON once, not at every ranged beacon.
//
// Thread: the lists, the lookup and isBeaconsFound run on the main thread only; isNotify() and
// the store may also be used from the HTTP client's callback queue. Owns the beacon settings
// store (made with the configuration) and shares it with every content data it makes.
class WFBeaconsConfig {
 public:
  // `settings` is not used; the beacon store is made over the shared file system and clock.
  explicit WFBeaconsConfig(std::shared_ptr<WFSettings> settings);
  // With an explicit beacon store.
  WFBeaconsConfig(std::shared_ptr<WFSettings> settings,
                  std::shared_ptr<WFBeaconsSettings> beaconsSettings);
  ~WFBeaconsConfig();
  WFBeaconsConfig(const WFBeaconsConfig&) = delete;
  WFBeaconsConfig& operator=(const WFBeaconsConfig&) = delete;

  // Stores the section (nullopt removes it; the time is stamped either way), then answers whether
  // there are message rules or else data rules. The rules are not validated here.
  bool isBeaconsFound(std::optional<nlohmann::json> section);
  // "auto_beacon_notify" of the stored section, read at each call. Any thread.
  bool isNotify();

  // The rule lookup for one ranged beacon; runs under the store's lock and leaves the beacon and
  // the matching rule ids current in the store.
  std::shared_ptr<WFBeaconContentData> getBeaconContentData(
      const wrenfeather::platform::Beacon& beacon);

  // Built on first read. References stay valid until the next isBeaconsFound or
  // setBeaconMessageRules.
  const std::vector<nlohmann::json>& beaconMessageRules();
  const std::vector<nlohmann::json>& beaconDataRules();
  const std::vector<wrenfeather::platform::BeaconRegionPtr>& messageBeaconRegions();
  const std::vector<wrenfeather::platform::BeaconRegionPtr>& dataBeaconRegions();
  // Stores the rules sorted by "priority" (as the message rules are sorted).
  void setBeaconMessageRules(std::vector<nlohmann::json> rules);

  // The rule id: "uuid", "major" and "minor" as they stand in the rule, joined by "_" (a missing
  // value reads "(null)").
  static std::string getRuleIdForIndex(const nlohmann::json& rule);
  // The region of a rule: of the UUID alone when "major" is "*", of UUID and major when "minor"
  // is "*", else of all three, identified by the rule id. No region (WARN line) when the UUID does
  // not parse or a major or minor it needs is not a whole number from 0 to 65535 (null then).
  wrenfeather::platform::BeaconRegionPtr beaconRegionFromRule(const nlohmann::json& rule);

  static const char* uuidKey() { return "uuid"; }
  static const char* majorKey() { return "major"; }
  static const char* minorKey() { return "minor"; }

  const std::shared_ptr<WFBeaconsSettings>& beaconsSettings() const;

  struct Lists;  // built lists, private to the implementation

 private:
  Lists& lists();

  std::shared_ptr<WFBeaconsSettings> beaconsSettings_;
  std::unique_ptr<Lists> lists_;
};

namespace wrenfeather {

// A rule that can produce a region: "beacon_type" "ibeacon" and a "uuid" that parses (WARN line
// "<uuid> seems to be an invalid UUID, beacon config ignored" otherwise).
bool validIBeaconRule(const nlohmann::json& rule);

}  // namespace wrenfeather
