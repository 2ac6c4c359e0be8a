#pragma once

// What the application declares and the device allows for location: the Info.plist's
// "NSLocationAlwaysUsageDescription" entry and region monitoring. Stateless; any thread.
class WFLocationHelper {
 public:
  // True when the main bundle's Info.plist has "NSLocationAlwaysUsageDescription", whatever its
  // value.
  bool isAppEnabledForBackgroundLocation() const;
  // Whether the device can monitor regions at all.
  bool isRegionMonitoringAvailable() const;
};
