#include "Modules/Location/Beacons/WFBeaconRegionSession.h"

#include <utility>

#include "Categories/CLBeacon+WFCategory.h"
#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconData.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"

WFBeaconRegionSession::WFBeaconRegionSession(
    wrenfeather::platform::BeaconRegionPtr region,
    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
    std::shared_ptr<WFBeaconsConfig> config, std::shared_ptr<WFSettings> settings,
    std::shared_ptr<WFBeaconRegionSessionData> regionSessionData,
    std::shared_ptr<WFBeaconMessage> beaconMessage, std::shared_ptr<WFURLBuilder> urlBuilder,
    std::shared_ptr<WFURLSession> urlSession, std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : region_(std::move(region)),
      beaconMessage_(std::move(beaconMessage)),
      regionSessionData_(std::move(regionSessionData)),
      manager_(std::move(locationManager)),
      config_(std::move(config)),
      settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)) {
  if (config_ && region_) {
    isDataType_ = wf_findBeaconRegionWithin(*region_, config_->dataBeaconRegions()) != nullptr;
    isMessageType_ =
        wf_findBeaconRegionWithin(*region_, config_->messageBeaconRegions()) != nullptr;
  }
}

const std::shared_ptr<WFBeaconData>& WFBeaconRegionSession::beaconData() {
  if (!beaconData_) {
    beaconData_ = std::make_shared<WFBeaconData>(settings_, regionSessionData_, urlBuilder_,
                                                 urlSession_, payloadBuilder_);
  }
  return beaconData_;
}

void WFBeaconRegionSession::didEnter() {
  if (isDataType_) beaconData()->didEnterRegion();
}

void WFBeaconRegionSession::rangingBeacons(
    const std::vector<wrenfeather::platform::Beacon>& beacons,
    WFBeaconMessage::ContentCompletion completion) {
  if (isDataType_) beaconData()->rangingBeacons(beacons);
  if (!isMessageType_ || beacons.empty() || !beaconMessage_) return;
  beaconMessage_->filterBeaconsForContent(beacons, std::move(completion));
  // The data reports need ranging to go on; a message-only region can rest until its next entry.
  if (beaconMessage_->isBeaconsInCooloff() && !isDataType_) {
    WFLogMessage(WFLogLevelDebug,
                 "Stopping ranging due to all ranged beacons being in cool off mode: " +
                     wf_beaconsDescription(beacons));
    if (manager_) manager_->stopRangingBeaconsInRegion(region_);
  }
}

void WFBeaconRegionSession::didExit() {
  if (isDataType_) beaconData()->didExitRegion();
  if (isMessageType_ && beaconMessage_) beaconMessage_->didExitRegion();
}
