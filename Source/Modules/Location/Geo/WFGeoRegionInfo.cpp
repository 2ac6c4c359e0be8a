/*
 * Turns the three stored fields into a new shared circular region.
 */
#include "Modules/Location/Geo/WFGeoRegionInfo.h"

#include <memory>

platform::RegionPtr WFGeoRegionInfo::toCLRegion() const {
  return std::make_shared<platform::CircularRegion>(center_, radius_, identifier_);
}
