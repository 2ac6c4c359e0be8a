#include "Modules/Location/WFLocationService.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "Categories/NSBundle+WFUtils.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Location/Beacons/WFBeaconService.h"
#include "Modules/Location/Geo/WFGeoService.h"
#include "Modules/Location/WFLocationHelper.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"

namespace {

std::string geoModeOneMessage() {
  const std::string gap(28, ' ');
  return "Found geo config set to Mode 1, but this mode is no longer supported as of" + gap +
         "Wrenfeather SDK 2.0.0! To fix this issue, contact Wrenfeather Support to set" + gap +
         "your geo config to Mode 2. SDK geo features are disabled for now.";
}

std::string rangingWithoutBackgroundModeMessage() {
  return "Beacon ranging is disabled because the UIBackgroundModes \"location\" entry is missing" +
         std::string(20, ' ') + "from your Info.plist.";
}

std::string missingAlwaysUsageMessage() {
  return "Location monitoring features are disabled because the" + std::string(28, ' ') +
         "NSLocationAlwaysUsageDescription key is missing from your Info.plist.";
}

bool isGeoModeOne(const WFConfigService& config) {
  const auto section = config.serviceConfig(WFCONFIGSERVICEGEO);
  if (!section) return false;
  // Numbers truncated (booleans 1/0), text by its leading digits.
  const nlohmann::json* mode = wrenfeather::jsonMember(*section, "geo_mode");
  if (!mode) return false;
  const auto value = wrenfeather::integerFromNumberOrText(*mode);
  return value && *value == 1;
}

std::string identifierOf(const wrenfeather::platform::RegionPtr& region) {
  return region ? region->identifier() : std::string("(null)");
}

}  // namespace

// The manager holds its delegate weakly; this small object is what it holds, so the service can
// become the delegate from inside its own constructor. It is detached before the service goes.
class WFLocationService::DelegateProxy final
    : public wrenfeather::platform::LocationManagerDelegate {
 public:
  explicit DelegateProxy(WFLocationService* owner) : owner_(owner) {}
  // Events that reach the proxy later are dropped. A call already under way is not waited for, so
  // this belongs on the thread that delivers the events.
  void detach() { owner_.store(nullptr); }

  void locationManagerDidUpdateLocations(
      wrenfeather::platform::LocationManager& manager,
      const std::vector<wrenfeather::platform::Location>& locations) override {
    if (auto* owner = owner_.load()) owner->locationManagerDidUpdateLocations(manager, locations);
  }
  void locationManagerDidChangeAuthorizationStatus(
      wrenfeather::platform::LocationManager& manager,
      wrenfeather::platform::AuthorizationStatus status) override {
    if (auto* owner = owner_.load()) {
      owner->locationManagerDidChangeAuthorizationStatus(manager, status);
    }
  }
  void locationManagerDidDetermineState(wrenfeather::platform::LocationManager& manager,
                                        wrenfeather::platform::RegionState state,
                                        const wrenfeather::platform::RegionPtr& region) override {
    if (auto* owner = owner_.load())
      owner->locationManagerDidDetermineState(manager, state, region);
  }
  void locationManagerDidStartMonitoringForRegion(
      wrenfeather::platform::LocationManager& manager,
      const wrenfeather::platform::RegionPtr& region) override {
    if (auto* owner = owner_.load())
      owner->locationManagerDidStartMonitoringForRegion(manager, region);
  }
  void locationManagerMonitoringDidFailForRegion(
      wrenfeather::platform::LocationManager& manager,
      const wrenfeather::platform::RegionPtr& region,
      const wrenfeather::platform::ErrorPtr& error) override {
    if (auto* owner = owner_.load()) {
      owner->locationManagerMonitoringDidFailForRegion(manager, region, error);
    }
  }
  void locationManagerDidEnterRegion(wrenfeather::platform::LocationManager& manager,
                                     const wrenfeather::platform::RegionPtr& region) override {
    if (auto* owner = owner_.load()) owner->locationManagerDidEnterRegion(manager, region);
  }
  void locationManagerDidExitRegion(wrenfeather::platform::LocationManager& manager,
                                    const wrenfeather::platform::RegionPtr& region) override {
    if (auto* owner = owner_.load()) owner->locationManagerDidExitRegion(manager, region);
  }
  void locationManagerDidRangeBeacons(
      wrenfeather::platform::LocationManager& manager,
      const std::vector<wrenfeather::platform::Beacon>& beacons,
      const wrenfeather::platform::BeaconRegionPtr& region) override {
    if (auto* owner = owner_.load())
      owner->locationManagerDidRangeBeacons(manager, beacons, region);
  }

 private:
  // Non-owning, and null after detach(). It is a raw pointer because weak_from_this() is still
  // empty while the service's constructor runs.
  std::atomic<WFLocationService*> owner_;
};

WFLocationService::WFLocationService(
    std::weak_ptr<WFSettings> settings, std::weak_ptr<WFConfigService> configService,
    std::shared_ptr<WFBeaconService> beacons,
    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
    std::shared_ptr<WFGeoService> geoService)
    : settings_(std::move(settings)),
      beacons_(std::move(beacons)),
      geoService_(std::move(geoService)),
      locationManager_(std::move(locationManager)),
      locationHelper_(std::make_shared<WFLocationHelper>()),
      configService_(std::move(configService)),
      delegateProxy_(std::make_shared<DelegateProxy>(this)) {
  if (locationManager_) locationManager_->setDelegate(delegateProxy_);
  bundle_ = wrenfeather::platform::Bundle::main();
  // Without the always-usage declaration the platform's default accuracy stays.
  if (locationManager_ && locationHelper_->isAppEnabledForBackgroundLocation()) {
    locationManager_->setDesiredAccuracy(wrenfeather::platform::kLocationAccuracyBest);
  }
}

// The manager is shared and may outlive the service, so the proxy's pointer is cleared before any
// member is destroyed.
WFLocationService::~WFLocationService() { delegateProxy_->detach(); }

// Applies the same rule as startWithConfig but logs nothing. The gates need it because a granted
// authorisation can turn the switch on without looking at the configuration.
bool WFLocationService::geofencesEnabled() const {
  auto config = configService_.lock();
  return config && config->serviceEnabled(WFCONFIGSERVICEGEO) && !isGeoModeOne(*config);
}

// Either service is enough to turn tracking on: with geofences in mode 1 and beacons enabled, the
// switch still goes on. If the configuration service is gone, both read as false and tracking goes
// off.
void WFLocationService::startWithConfig() {
  auto config = configService_.lock();
  bool geofences = config && config->serviceEnabled(WFCONFIGSERVICEGEO);
  if (geofences && isGeoModeOne(*config)) {
    WFLogMessage(WFLogLevelError, geoModeOneMessage());
    geofences = false;
  }
  const bool beacons = config && config->serviceEnabled(WFCONFIGSERVICEBEACON);
  configureLocationUpdates(geofences || beacons);
}

void WFLocationService::configureLocationUpdates(bool enabled) {
  isLocationTrackingEnabled_.store(enabled);
  if (!enabled) {
    WFLogMessage(WFLogLevelDebug, "App has Location Updates switched OFF");
    // Monitored geofences and beacon regions stay monitored.
    if (geoService_) geoService_->stopSignificantLocationUpdates();
    return;
  }
  // Never set back: background updates stay allowed for the process.
  if (locationManager_ && bundle_ && wf_isBackgroundLocationEnabledForApp(*bundle_)) {
    locationManager_->setAllowsBackgroundLocationUpdates(true);
  }
  if (geoService_) geoService_->startWithConfig(configService_.lock());
  std::weak_ptr<WFLocationService> weak = weak_from_this();
  wrenfeather::platform::Dispatch::mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->afterSwitchingOn();
  });
}

void WFLocationService::afterSwitchingOn() {
  auto application = wrenfeather::platform::Application::shared();
  const bool inBackground = application && application->applicationState() ==
                                               wrenfeather::platform::ApplicationState::Background;
  if (!inBackground) {
    if (auto settings = settings_.lock()) settings->setForceGeoConfigUpdate(true);
  }
  const bool stale = beaconConfigIsStale();
  configUpdateWithBeacons(!inBackground || stale, true, nullptr);
}

void WFLocationService::checkLocationRegionsAvailableForMonitoring(const GatesCallback& callback) {
  auto config = configService_.lock();
  // Each test runs only when the ones before it passed.
  const bool geofences = geofencesEnabled() && checkGeoRegionMonitoringCapability();
  // The order also decides what is logged: a disabled beacon service logs nothing about the
  // device, and a device without beacon monitoring gets no second message about ranging.
  const bool beacons = config && config->serviceEnabled(WFCONFIGSERVICEBEACON) &&
                       checkBeaconMonitoringCapability() && rangingCapable();
  if (callback) callback(geofences, beacons);
}

bool WFLocationService::checkGeoRegionMonitoringCapability() {
  const auto status = wrenfeather::platform::LocationManager::authorizationStatus();
  if (wrenfeather::platform::LocationManager::locationServicesEnabled() &&
      status != wrenfeather::platform::AuthorizationStatus::Denied &&
      status != wrenfeather::platform::AuthorizationStatus::Restricted) {
    return locationHelper_->isRegionMonitoringAvailable();
  }
  if (auto settings = settings_.lock()) {
    if (settings->oldLocation()) settings->setOldLocation(std::nullopt);
  }
  return false;
}

bool WFLocationService::checkBeaconMonitoringCapability() {
  if (wrenfeather::platform::LocationManager::isMonitoringAvailableForClass(
          wrenfeather::platform::RegionClass::BeaconRegion)) {
    return true;
  }
  WFLogMessage(WFLogLevelInfo, "CLBeaconRegion monitoring is not available for this device.");
  return false;
}

bool WFLocationService::rangingCapable() {
  if (!wrenfeather::platform::LocationManager::isRangingAvailable()) {
    WFLogMessage(WFLogLevelInfo, "Beacon ranging is not supported on this device.");
    return false;
  }
  if (!bundle_ || !wf_isBackgroundLocationEnabledForApp(*bundle_)) {
    WFLogMessage(WFLogLevelError, rangingWithoutBackgroundModeMessage());
    return false;
  }
  return true;
}

void WFLocationService::startBeaconUpdates(const BeaconUpdatesCompletion& completion) {
  if (beacons_) {
    beacons_->getBeaconsConfig([completion](std::optional<std::string> configJSON, long result) {
      if (completion) {
        completion(std::move(configJSON),
                   static_cast<wrenfeather::platform::BackgroundFetchResult>(result));
      }
    });
    return;
  }
  if (completion) completion(std::nullopt, wrenfeather::platform::BackgroundFetchResult::NoData);
}

void WFLocationService::configUpdateWithBeacons(bool withBeacons,
                                                bool enableSignificantLocationUpdates,
                                                const ConfigUpdateCompletion& completion) {
  const auto complete = [&completion](wrenfeather::platform::BackgroundFetchResult result) {
    if (completion) completion(result);
  };
  if (!isLocationTrackingEnabled_.load()) {
    complete(wrenfeather::platform::BackgroundFetchResult::NoData);
    return;
  }
  bool geofences = false;
  bool beacons = false;
  checkLocationRegionsAvailableForMonitoring([&](bool geo, bool beacon) {
    geofences = geo;
    beacons = beacon;
  });
  if (!geofences && !beacons) {
    complete(wrenfeather::platform::BackgroundFetchResult::NoData);
    return;
  }
  if (!locationHelper_->isAppEnabledForBackgroundLocation()) {
    WFLogMessage(WFLogLevelError, missingAlwaysUsageMessage());
    complete(wrenfeather::platform::BackgroundFetchResult::NoData);
    return;
  }
  WFLogMessage(WFLogLevelDebug, "App has Location Updates switched ON");
  if (geofences && enableSignificantLocationUpdates && geoService_) {
    geoService_->startSignificantLocationUpdates();
  }
  if (beacons && withBeacons) {
    startBeaconUpdates(
        [completion](std::optional<std::string>, wrenfeather::platform::BackgroundFetchResult r) {
          if (completion) completion(r);
        });
    return;
  }
  complete(wrenfeather::platform::BackgroundFetchResult::NoData);
}

// --- Location-manager events. ---

void WFLocationService::locationManagerDidUpdateLocations(
    wrenfeather::platform::LocationManager&,
    const std::vector<wrenfeather::platform::Location>& locations) {
  if (geoService_) geoService_->didUpdateLocations(locations);
}

void WFLocationService::locationManagerDidChangeAuthorizationStatus(
    wrenfeather::platform::LocationManager&, wrenfeather::platform::AuthorizationStatus status) {
  // Any other status, denied included, leaves the switch as it is.
  if (status == wrenfeather::platform::AuthorizationStatus::AuthorizedAlways ||
      status == wrenfeather::platform::AuthorizationStatus::AuthorizedWhenInUse) {
    configureLocationUpdates(true);
  }
}

void WFLocationService::locationManagerDidDetermineState(
    wrenfeather::platform::LocationManager&, wrenfeather::platform::RegionState state,
    const wrenfeather::platform::RegionPtr& region) {
  const std::string identifier = identifierOf(region);
  switch (state) {
    case wrenfeather::platform::RegionState::Inside:
      WFLogMessage(WFLogLevelDebug, "## Inside of Region - " + identifier);
      break;
    case wrenfeather::platform::RegionState::Outside:
      WFLogMessage(WFLogLevelDebug, "## Outside of Region - " + identifier);
      break;
    default:
      WFLogMessage(WFLogLevelDebug, "## Unknown state Region - " + identifier);
      break;
  }
  if (auto beaconRegion = wrenfeather::platform::asBeaconRegion(region)) {
    beaconDidDetermineState(state, beaconRegion);
  }
}

void WFLocationService::locationManagerDidStartMonitoringForRegion(
    wrenfeather::platform::LocationManager&, const wrenfeather::platform::RegionPtr& region) {
  WFLogMessage(WFLogLevelInfo, "Started monitoring region: " + identifierOf(region));
}

void WFLocationService::locationManagerMonitoringDidFailForRegion(
    wrenfeather::platform::LocationManager&, const wrenfeather::platform::RegionPtr& region,
    const wrenfeather::platform::ErrorPtr& error) {
  WFLogMessage(
      WFLogLevelWarn,
      "Error occurred: " + (error ? error->description : std::string("(null)")) +
          "\nwhen monitoring region: " + (region ? region->description() : std::string("(null)")));
}

void WFLocationService::locationManagerDidEnterRegion(
    wrenfeather::platform::LocationManager&, const wrenfeather::platform::RegionPtr& region) {
  if (!region) return;
  auto beaconRegion = wrenfeather::platform::asBeaconRegion(region);
  if (beaconRegion) {
    WFLogMessage(WFLogLevelDebug, "************** INSIDE BEACON DELEGATE- ENTERED REGION " +
                                      region->identifier() + " *****************");
  } else {
    WFLogMessage(WFLogLevelDebug, "************** INSIDE GEOFENCE - ENTERED REGION " +
                                      region->identifier() + " *****************");
  }
  beginRegionEntryTask();
  if (beaconRegion) {
    beaconDidEnterRegion(beaconRegion);
  } else if (geoService_) {
    geoService_->didEnterRegion(region);
  }
}

void WFLocationService::locationManagerDidExitRegion(
    wrenfeather::platform::LocationManager&, const wrenfeather::platform::RegionPtr& region) {
  if (!region) return;
  if (auto beaconRegion = wrenfeather::platform::asBeaconRegion(region)) {
    WFLogMessage(WFLogLevelDebug, "************** OUTSIDE BEACON DELEGATE - EXITED REGION " +
                                      region->identifier() + " *****************");
    beaconDidExitRegion(beaconRegion);
    return;
  }
  WFLogMessage(WFLogLevelDebug, "************** OUTSIDE GEOFENCE - EXITED REGION  " +
                                    region->identifier() + " *****************");
  if (geoService_) geoService_->didExitRegion(region);
}

void WFLocationService::locationManagerDidRangeBeacons(
    wrenfeather::platform::LocationManager&,
    const std::vector<wrenfeather::platform::Beacon>& beacons,
    const wrenfeather::platform::BeaconRegionPtr& region) {
  auto application = wrenfeather::platform::Application::shared();
  const double remaining = application ? application->backgroundTimeRemaining() : 0.0;
  WFLogMessage(WFLogLevelDebug, "Inside Ranging.  Time remaining:" + wf_describeDouble(remaining));
  beaconRangingBeacons(beacons, region);
}

void WFLocationService::beginRegionEntryTask() {
  auto application = wrenfeather::platform::Application::shared();
  if (!application) return;
  // Each entry buys its own background time; only the system's expiry ends it, and the handler
  // ends exactly the task it belongs to, once.
  auto task = std::make_shared<std::atomic<wrenfeather::platform::BackgroundTaskIdentifier>>(
      wrenfeather::platform::kBackgroundTaskInvalid);
  std::weak_ptr<wrenfeather::platform::Application> weakApplication = application;
  task->store(application->beginBackgroundTask("WFRegionEntry", [weakApplication, task] {
    const auto identifier = task->exchange(wrenfeather::platform::kBackgroundTaskInvalid);
    auto strong = weakApplication.lock();
    if (strong && identifier != wrenfeather::platform::kBackgroundTaskInvalid) {
      strong->endBackgroundTask(identifier);
    }
  }));
}

// --- Beacon engine routes. ---

bool WFLocationService::beaconConfigIsStale() const {
  // Without an engine the answer is "not stale", so a background update skips the beacon step.
  if (beacons_) return beacons_->isConfigStale();
  return false;
}

void WFLocationService::beaconDidDetermineState(
    wrenfeather::platform::RegionState state,
    const wrenfeather::platform::BeaconRegionPtr& region) {
  if (beacons_) beacons_->didDetermineState(state, region);
}

void WFLocationService::beaconDidEnterRegion(const wrenfeather::platform::BeaconRegionPtr& region) {
  if (beacons_) beacons_->didEnterRegion(region);
}

void WFLocationService::beaconDidExitRegion(const wrenfeather::platform::BeaconRegionPtr& region) {
  if (beacons_) beacons_->didExitRegion(region);
}

void WFLocationService::beaconRangingBeacons(
    const std::vector<wrenfeather::platform::Beacon>& beacons,
    const wrenfeather::platform::BeaconRegionPtr& region) {
  if (beacons_) beacons_->rangingBeacons(beacons, region);
}
