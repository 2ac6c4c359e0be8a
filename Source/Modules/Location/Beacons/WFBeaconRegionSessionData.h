#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/LocationManager.h"

class WFBeaconRegionSessionsData;

// One beacon region's view of the session-id store: its region id is computed once, when the
// view is made. Holds no state of its own. Thread: as the store (any thread).
class WFBeaconRegionSessionData {
 public:
  // The region is an immutable value, shared with the region session. REQUIRES: non-null.
  WFBeaconRegionSessionData(wrenfeather::platform::BeaconRegionPtr region,
                            std::shared_ptr<WFBeaconRegionSessionsData> regionSessionsData);

  // The region's stored session id, if any.
  std::optional<std::string> id() const;
  void setId(const std::string& sessionId);
  // Removes the region's entry.
  void clear();

  const wrenfeather::platform::BeaconRegionPtr& region() const { return region_; }
  const std::string& regionId() const { return regionId_; }

 private:
  wrenfeather::platform::BeaconRegionPtr region_;
  std::string regionId_;
  std::shared_ptr<WFBeaconRegionSessionsData> regionSessionsData_;
};
