/*
 * Asks the platform afresh on each call and keeps no result; a missing main bundle counts as
 * having no always-usage entry.
 */
#include "Modules/Location/WFLocationHelper.h"

#include "Platform/Bundle.h"
#include "Platform/LocationManager.h"

bool WFLocationHelper::isAppEnabledForBackgroundLocation() const {
  auto bundle = platform::Bundle::main();
  return bundle && bundle->objectForInfoDictionaryKey("NSLocationAlwaysUsageDescription");
}

bool WFLocationHelper::isRegionMonitoringAvailable() const {
  return platform::LocationManager::isMonitoringAvailableForClass(platform::RegionClass::Region);
}
