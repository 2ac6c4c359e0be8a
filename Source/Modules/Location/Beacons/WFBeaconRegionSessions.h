#pragma once

#include <map>
#include <memory>
#include <string>

#include "Platform/Application.h"
#include "Platform/LocationManager.h"

class WFBeaconRegionSession;
class WFBeaconRegionSessionData;
class WFBeaconRegionSessionsData;
class WFBeaconsConfig;
class WFNotificationHelper;
class WFPayloadBuilder;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// The registry of beacon region sessions, one per region id, made at the first event for the id
// and kept for the process. It owns the session-id store, and holds the one background task that
// lets ranging go on in the background (begun when the device is inside a region whose data
// session is open; ended only by its expiry).
//
// Thread: main thread (region events, state determination and the expiry handler all run there).
class WFBeaconRegionSessions : public std::enable_shared_from_this<WFBeaconRegionSessions> {
 public:
  WFBeaconRegionSessions(std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                         std::shared_ptr<WFSettings> settings,
                         std::shared_ptr<WFBeaconsConfig> config,
                         std::shared_ptr<WFNotificationHelper> notificationHelper,
                         std::shared_ptr<WFURLBuilder> urlBuilder,
                         std::shared_ptr<WFURLSession> urlSession,
                         std::shared_ptr<WFPayloadBuilder> payloadBuilder);
  ~WFBeaconRegionSessions();

  // The session for the region's id, made on first request. REQUIRES: `region` non-null.
  std::shared_ptr<WFBeaconRegionSession> getSessionWithRegion(
      const wrenfeather::platform::BeaconRegionPtr& region);
  // A new view of the session-id store for the region.
  std::shared_ptr<WFBeaconRegionSessionData> getBeaconRegionSessionData(
      const wrenfeather::platform::BeaconRegionPtr& region);
  // Begins the ranging background task when none is held and the region's data session is open.
  void startBackgroundTaskExtensionTime(const wrenfeather::platform::BeaconRegionPtr& region);

  wrenfeather::platform::BackgroundTaskIdentifier rangingBabysitterTask() const {
    return rangingBabysitterTask_;
  }
  const std::shared_ptr<WFBeaconRegionSessionsData>& regionSessionsData() const {
    return regionSessionsData_;
  }

 private:
  std::map<std::string, std::shared_ptr<WFBeaconRegionSession>> beaconRegionSessions_;
  wrenfeather::platform::BackgroundTaskIdentifier rangingBabysitterTask_ =
      wrenfeather::platform::kBackgroundTaskInvalid;
  std::shared_ptr<WFBeaconRegionSessionsData> regionSessionsData_;
  std::shared_ptr<wrenfeather::platform::LocationManager> locationManager_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFBeaconsConfig> config_;
  std::shared_ptr<WFNotificationHelper> notificationHelper_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
};
