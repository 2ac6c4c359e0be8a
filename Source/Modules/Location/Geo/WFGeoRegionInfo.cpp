#include "Modules/Location/Geo/WFGeoRegionInfo.h"

#include <memory>

wrenfeather::platform::RegionPtr WFGeoRegionInfo::toCLRegion() const {
  return std::make_shared<wrenfeather::platform::CircularRegion>(center_, radius_, identifier_);
}
