#include "Modules/Location/WFLocationHelper.h"

#include "Platform/Bundle.h"
#include "Platform/LocationManager.h"

bool WFLocationHelper::isAppEnabledForBackgroundLocation() const {
  auto bundle = wrenfeather::platform::Bundle::main();
  return bundle && bundle->objectForInfoDictionaryKey("NSLocationAlwaysUsageDescription");
}

bool WFLocationHelper::isRegionMonitoringAvailable() const {
  return wrenfeather::platform::LocationManager::isMonitoringAvailableForClass(
      wrenfeather::platform::RegionClass::Region);
}
