#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"

#include <utility>

#include "Categories/CLBeaconRegion+WFCategory.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Location/Beacons/WFBeaconMessage.h"
#include "Modules/Location/Beacons/WFBeaconRegionSession.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"

namespace {
constexpr const char* kRangingTaskName = "Beacon ranging";
}

WFBeaconRegionSessions::WFBeaconRegionSessions(
    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
    std::shared_ptr<WFSettings> settings, std::shared_ptr<WFBeaconsConfig> config,
    std::shared_ptr<WFNotificationHelper> notificationHelper,
    std::shared_ptr<WFURLBuilder> urlBuilder, std::shared_ptr<WFURLSession> urlSession,
    std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : regionSessionsData_(std::make_shared<WFBeaconRegionSessionsData>()),
      locationManager_(std::move(locationManager)),
      settings_(std::move(settings)),
      config_(std::move(config)),
      notificationHelper_(std::move(notificationHelper)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)) {}

WFBeaconRegionSessions::~WFBeaconRegionSessions() = default;

std::shared_ptr<WFBeaconRegionSession> WFBeaconRegionSessions::getSessionWithRegion(
    const wrenfeather::platform::BeaconRegionPtr& region) {
  const std::string regionId = wf_getRegionId(*region);
  auto found = beaconRegionSessions_.find(regionId);
  if (found != beaconRegionSessions_.end()) return found->second;

  auto message = std::make_shared<WFBeaconMessage>(config_, settings_, region, notificationHelper_,
                                                   urlBuilder_, urlSession_, payloadBuilder_);
  auto session = std::make_shared<WFBeaconRegionSession>(
      region, locationManager_, config_, settings_, getBeaconRegionSessionData(region),
      std::move(message), urlBuilder_, urlSession_, payloadBuilder_);
  beaconRegionSessions_.emplace(regionId, session);
  return session;
}

std::shared_ptr<WFBeaconRegionSessionData> WFBeaconRegionSessions::getBeaconRegionSessionData(
    const wrenfeather::platform::BeaconRegionPtr& region) {
  return std::make_shared<WFBeaconRegionSessionData>(region, regionSessionsData_);
}

void WFBeaconRegionSessions::startBackgroundTaskExtensionTime(
    const wrenfeather::platform::BeaconRegionPtr& region) {
  auto application = wrenfeather::platform::Application::shared();
  if (application && rangingBabysitterTask_ == wrenfeather::platform::kBackgroundTaskInvalid &&
      getBeaconRegionSessionData(region)->id()) {
    std::weak_ptr<WFBeaconRegionSessions> weakSelf = weak_from_this();
    std::weak_ptr<wrenfeather::platform::Application> weakApplication = application;
    auto task = std::make_shared<wrenfeather::platform::BackgroundTaskIdentifier>(
        wrenfeather::platform::kBackgroundTaskInvalid);
    // One task serves every region; only its expiry ends it.
    *task = application->beginBackgroundTask(kRangingTaskName, [weakSelf, weakApplication, task] {
      WFLogMessage(WFLogLevelDebug, "expired background task.");
      if (auto app = weakApplication.lock()) app->endBackgroundTask(*task);
      if (auto self = weakSelf.lock()) {
        self->rangingBabysitterTask_ = wrenfeather::platform::kBackgroundTaskInvalid;
      }
    });
    rangingBabysitterTask_ = *task;
    WFLogMessage(WFLogLevelDebug, "started background task.");
    return;
  }
  WFLogMessage(WFLogLevelDebug,
               "Inside beacon region but did not record an enter event:" + region->description());
}
