/*
 * Builds the "_"-joined identifiers of beacon rules and regions, and finds a region in a list by
 * comparing those identifiers instead of pointers.
 */
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Categories/NSObject+WFDescription.h"

namespace {

// A missing key, or a rule that is not an object, yields the description of JSON null, so the id
// keeps its three parts.
std::string valueText(const nlohmann::json& rule, const char* key) {
  if (!rule.is_object()) return wf_description(nlohmann::json());
  auto it = rule.find(key);
  return wf_description(it == rule.end() ? nlohmann::json() : *it);
}

std::string fieldText(const std::optional<std::uint16_t>& value) {
  // Tests for presence, not for zero: a major of 0 gives "0".
  return value ? std::to_string(*value) : "*";
}

}  // namespace

std::string wf_regionIdForBeaconRule(const nlohmann::json& rule) {
  return valueText(rule, "uuid") + "_" + valueText(rule, "major") + "_" + valueText(rule, "minor");
}

std::string wf_getRegionId(const wrenfeather::platform::BeaconRegion& region) {
  return region.proximityUUID() + "_" + fieldText(region.major()) + "_" + fieldText(region.minor());
}

wrenfeather::platform::BeaconRegionPtr wf_findBeaconRegionWithin(
    const wrenfeather::platform::BeaconRegion& region,
    const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions) {
  const std::string id = wf_getRegionId(region);
  for (const auto& candidate : regions) {
    // Null entries in the list are skipped.
    if (candidate && wf_getRegionId(*candidate) == id) return candidate;
  }
  return nullptr;
}
