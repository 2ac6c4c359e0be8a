#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/LocationManager.h"

// Helpers on the platform's beacon region.

// The rule id of a beacon rule, the identifier its region is given: "uuid", "major" and "minor"
// as they stand in the rule (lower-case letters and "*" kept), joined by "_".
std::string wf_regionIdForBeaconRule(const nlohmann::json& rule);
// The region id, under which a monitored region, its session and its session id are found: the
// upper-case UUID, the major or "*", the minor or "*", joined by "_".
std::string wf_getRegionId(const wrenfeather::platform::BeaconRegion& region);
// The first region of `regions` with the same region id as `region`; null when none.
wrenfeather::platform::BeaconRegionPtr wf_findBeaconRegionWithin(
    const wrenfeather::platform::BeaconRegion& region,
    const std::vector<wrenfeather::platform::BeaconRegionPtr>& regions);
