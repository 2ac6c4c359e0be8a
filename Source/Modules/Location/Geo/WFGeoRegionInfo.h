#pragma once

#include <string>

#include "Platform/LocationManager.h"

// A geofence entry on its way to the platform: the circle to monitor.
class WFGeoRegionInfo {
 public:
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  wrenfeather::platform::LocationCoordinate2D center() const { return center_; }
  void setCenter(wrenfeather::platform::LocationCoordinate2D center) { center_ = center; }
  double radius() const { return radius_; }  // metres
  void setRadius(double radius) { radius_ = radius; }

  // A new circular region of the three fields; entry and exit notifications on.
  wrenfeather::platform::RegionPtr toCLRegion() const;

 private:
  std::string identifier_;
  wrenfeather::platform::LocationCoordinate2D center_;
  double radius_ = 0.0;
};
