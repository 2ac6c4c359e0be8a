#pragma once

#include <string>
#include <vector>

#include "Platform/LocationManager.h"

// Helpers on the platform's ranged beacon.

// The proximity names.
const char* wf_proximity_immediate();  // "immediate"
const char* wf_proximity_near();       // "near"
const char* wf_proximity_far();        // "far"
const char* wf_proximity_unknown();    // "unknown"

// The name of the beacon's proximity; "unknown" after an ERROR line for a value outside 0-3.
std::string wf_getRangeStringForBeacon(const wrenfeather::platform::Beacon& beacon);
// "<major>_<minor>" in decimal.
std::string wf_majorMinorAsString(const wrenfeather::platform::Beacon& beacon);
// How a beacon renders where a log line formats it:
// "Beacon (uuid:<UUID>, major:<n>, minor:<n>, proximity:<name>, accuracy:<metres>m, rssi:<n>)",
// the accuracy with two decimals; a proximity outside 0-3 shows its number.
std::string wf_beaconDescription(const wrenfeather::platform::Beacon& beacon);
// A list of beacons: "(" then each beacon's description, separated by ", ", then ")".
std::string wf_beaconsDescription(const std::vector<wrenfeather::platform::Beacon>& beacons);
