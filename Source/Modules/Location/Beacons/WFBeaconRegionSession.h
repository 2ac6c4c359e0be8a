#pragma once

#include <memory>
#include <vector>

#include "Modules/Location/Beacons/WFBeaconMessage.h"
#include "Platform/LocationManager.h"

class WFBeaconData;
class WFBeaconRegionSessionData;
class WFBeaconsConfig;
class WFPayloadBuilder;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// One beacon region's events, routed to its message handler and its data reporter. Whether the
// region is a message region, a data region, both or neither is decided once, at creation, from
// the configuration's region lists; a region of neither kind is ranged but its beacons are not
// used.
//
// Thread: main thread. Ownership: owns its region, message handler, data reporter and session-id
// view; shares the rest.
class WFBeaconRegionSession {
 public:
  WFBeaconRegionSession(wrenfeather::platform::BeaconRegionPtr region,
                        std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                        std::shared_ptr<WFBeaconsConfig> config,
                        std::shared_ptr<WFSettings> settings,
                        std::shared_ptr<WFBeaconRegionSessionData> regionSessionData,
                        std::shared_ptr<WFBeaconMessage> beaconMessage,
                        std::shared_ptr<WFURLBuilder> urlBuilder,
                        std::shared_ptr<WFURLSession> urlSession,
                        std::shared_ptr<WFPayloadBuilder> payloadBuilder);

  // Data region: the data reporter's entry.
  void didEnter();
  // Data region: every callback to the data reporter. Message region with beacons: the message
  // handler; a message-only region whose beacons are all in cool-off stops ranging.
  void rangingBeacons(const std::vector<wrenfeather::platform::Beacon>& beacons,
                      WFBeaconMessage::ContentCompletion completion);
  // Data region: the data reporter's exit; message region: the message handler's exit.
  void didExit();

  bool isMessageType() const { return isMessageType_; }
  bool isDataType() const { return isDataType_; }
  const wrenfeather::platform::BeaconRegionPtr& region() const { return region_; }
  const std::shared_ptr<WFBeaconMessage>& beaconMessage() const { return beaconMessage_; }
  // Made on first use.
  const std::shared_ptr<WFBeaconData>& beaconData();

 private:
  wrenfeather::platform::BeaconRegionPtr region_;
  bool isMessageType_ = false;
  bool isDataType_ = false;
  std::shared_ptr<WFBeaconMessage> beaconMessage_;
  std::shared_ptr<WFBeaconData> beaconData_;
  std::shared_ptr<WFBeaconRegionSessionData> regionSessionData_;
  std::shared_ptr<wrenfeather::platform::LocationManager> manager_;
  std::shared_ptr<WFBeaconsConfig> config_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
};
