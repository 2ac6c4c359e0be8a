/*
 * Turns ranged beacons into text for identifiers and log lines. The range name and the description
 * call each other: the description asks for the name of a known proximity, and the name function
 * logs the description of an unknown one. The two switches must therefore cover the same values.
 */
#include <cstdio>

#include "Categories/CLBeacon+WFCategory.h"
#include "Core/Logging/WFLog.h"

const char* wf_proximity_immediate() { return "immediate"; }
const char* wf_proximity_near() { return "near"; }
const char* wf_proximity_far() { return "far"; }
const char* wf_proximity_unknown() { return "unknown"; }

std::string wf_getRangeStringForBeacon(const wrenfeather::platform::Beacon& beacon) {
  switch (beacon.proximity) {
    case wrenfeather::platform::Proximity::Unknown:
      return wf_proximity_unknown();
    case wrenfeather::platform::Proximity::Immediate:
      return wf_proximity_immediate();
    case wrenfeather::platform::Proximity::Near:
      return wf_proximity_near();
    case wrenfeather::platform::Proximity::Far:
      return wf_proximity_far();
  }
  // Reached when the stored number matches no enumerator. The description prints such a value as a
  // number and does not call back here, which keeps the two functions from recursing without end.
  WFLogMessage(WFLogLevelError, "Unknown proximity value \"" +
                                    std::to_string(static_cast<long>(beacon.proximity)) +
                                    "\" for beacon: " + wf_beaconDescription(beacon));
  return wf_proximity_unknown();
}

std::string wf_majorMinorAsString(const wrenfeather::platform::Beacon& beacon) {
  // Major 7 and minor 12 give "7_12"; the separator keeps 71 and 2 distinct from it.
  return std::to_string(beacon.major) + "_" + std::to_string(beacon.minor);
}

std::string wf_beaconDescription(const wrenfeather::platform::Beacon& beacon) {
  std::string proximity;
  switch (beacon.proximity) {
    case wrenfeather::platform::Proximity::Unknown:
    case wrenfeather::platform::Proximity::Immediate:
    case wrenfeather::platform::Proximity::Near:
    case wrenfeather::platform::Proximity::Far:
      proximity = wf_getRangeStringForBeacon(beacon);
      break;
    default:
      proximity = std::to_string(static_cast<long>(beacon.proximity));
  }
  char accuracy[64];
  // Rounds to two decimals, so 1.236 becomes "1.24"; snprintf cuts a longer result to fit the
  // buffer.
  std::snprintf(accuracy, sizeof accuracy, "%.2f", beacon.accuracy);
  return "Beacon (uuid:" + beacon.proximityUUID + ", major:" + std::to_string(beacon.major) +
         ", minor:" + std::to_string(beacon.minor) + ", proximity:" + proximity +
         ", accuracy:" + accuracy + "m, rssi:" + std::to_string(beacon.rssi) + ")";
}

std::string wf_beaconsDescription(const std::vector<wrenfeather::platform::Beacon>& beacons) {
  // An empty list gives "()".
  std::string text = "(";
  for (std::size_t i = 0; i < beacons.size(); ++i) {
    if (i) text += ", ";
    text += wf_beaconDescription(beacons[i]);
  }
  return text + ")";
}
