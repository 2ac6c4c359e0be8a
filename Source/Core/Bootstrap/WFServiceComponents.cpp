#include "Core/Bootstrap/WFServiceComponents.h"

#include <utility>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Bootstrap/WFIOSComponents.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/URLs/WFURLs.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFLifeCycleManager.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Interstitial/WFInterstitialService.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessions.h"
#include "Modules/Location/Beacons/WFBeaconService.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Location/Geo/WFGeoRegionContent.h"
#include "Modules/Location/Geo/WFGeoService.h"
#include "Modules/Location/WFLocationService.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS10To11.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS12Plus.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS10Plus.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS8To9.h"
#include "Modules/Notification/WFLocalNotificationService.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Modules/Permission/WFURLActions.h"
#include "Modules/Tracking/WFEventService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Application.h"
#include "Platform/Device.h"
#include "Platform/HTTPSession.h"
#include "Platform/LocationManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserNotificationCenter.h"

// Registers nothing yet; the container's table stays untouched until one of the default... methods
// is called.
WFServiceComponents::WFServiceComponents(WFBootstrap* bootstrap,
                                         std::unique_ptr<WFIOSComponents> iosComponents)
    : bootstrap_(bootstrap), iosComponents_(std::move(iosComponents)) {}

// Defined here because the header only forward-declares WFIOSComponents, and unique_ptr needs the
// complete type to delete it.
WFServiceComponents::~WFServiceComponents() = default;

void WFServiceComponents::defaultWFServiceDependencies(const std::shared_ptr<WFURLs>& urls) {
  iosComponents_->defaultUIKitDependencies();
  iosComponents_->defaultCoreLocationDependencies();

  // A local copy lets the lambdas capture the container pointer by value instead of capturing
  // this.
  WFBootstrap* bootstrap = bootstrap_;
  // WFSettings asks for no collaborators, so it is a leaf of the graph and ends the recursion for
  // the many factories that request it first.
  bootstrap->addComponent<WFSettings>([] { return std::make_shared<WFSettings>(); });
  // The builder keeps the table the container was made with, whatever the facade's slot holds
  // later.
  bootstrap->addComponent<WFURLBuilder>([bootstrap, urls] {
    // The capture copies the shared_ptr out of the reference parameter, so the URL table lives at
    // least as long as this factory, even after the caller drops its own pointer.
    auto settings = bootstrap->getComponent<WFSettings>();
    return std::make_shared<WFURLBuilder>(urls, settings);
  });
}

void WFServiceComponents::defaultWFServices(const std::shared_ptr<WFURLs>& urls) {
  defaultWFServiceDependencies(urls);

  WFBootstrap* bootstrap = bootstrap_;
  bootstrap->addComponent<WFPayloadBuilder>([this] { return createPayloadBuilder(); });
  bootstrap->addComponent<WFURLSession>([this] { return wfURLSession(); });
  bootstrap->addComponent<WFEventService>([this] { return createEventService(); });
  bootstrap->addComponent<WFConfigService>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    return std::make_shared<WFConfigService>(settings, urlBuilder, urlSession);
  });
  bootstrap->addComponent<WFInterstitialService>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    auto payloadBuilder = bootstrap->getComponent<WFPayloadBuilder>();
    return std::make_shared<WFInterstitialService>(settings, urlBuilder, urlSession,
                                                   payloadBuilder);
  });
  bootstrap->addComponent<WFNotificationHelper>([bootstrap] {
    auto application = bootstrap->getComponent<wrenfeather::platform::Application>();
    return std::make_shared<WFNotificationHelper>(application);
  });
  bootstrap->addComponent<WFPermissionService>([bootstrap] {
    auto centre = bootstrap->getComponentForProtocol<WFUserNotificationCentre>();
    auto locationManager = bootstrap->getComponent<wrenfeather::platform::LocationManager>();
    auto settings = bootstrap->getComponent<WFSettings>();
    auto interstitialService = bootstrap->getComponent<WFInterstitialService>();
    auto remoteNotificationService = bootstrap->getComponent<WFRemoteNotificationService>();
    return std::make_shared<WFPermissionService>(centre, locationManager, settings,
                                                 interstitialService, remoteNotificationService);
  });
  // The payload builder is asked for before the HTTP client; the constructor takes them the other
  // way round.
  bootstrap->addComponent<WFGeoRegionContent>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto application = bootstrap->getComponent<wrenfeather::platform::Application>();
    auto notificationHelper = bootstrap->getComponent<WFNotificationHelper>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto payloadBuilder = bootstrap->getComponent<WFPayloadBuilder>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    return std::make_shared<WFGeoRegionContent>(settings, application, notificationHelper,
                                                urlBuilder, urlSession, payloadBuilder);
  });
  bootstrap->addComponent<WFGeoService>([bootstrap] {
    auto locationManager = bootstrap->getComponent<wrenfeather::platform::LocationManager>();
    auto settings = bootstrap->getComponent<WFSettings>();
    auto regionContent = bootstrap->getComponent<WFGeoRegionContent>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    return std::make_shared<WFGeoService>(locationManager, settings, regionContent, urlBuilder,
                                          urlSession);
  });
  remoteNotificationService();
  bootstrap->addComponent<WFTagsService>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto postBuilder = bootstrap->getComponent<WFPayloadBuilder>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    return std::make_shared<WFTagsService>(settings, urlBuilder, postBuilder, urlSession);
  });
  bootstrap->addComponent<WFBeaconsConfig>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    return std::make_shared<WFBeaconsConfig>(settings);
  });
  bootstrap->addComponent<WFBeaconRegionSessions>([this] { return createBeaconRegionSessions(); });
  bootstrap->addComponent<WFBeaconService>([bootstrap] {
    auto locationManager = bootstrap->getComponent<wrenfeather::platform::LocationManager>();
    auto settings = bootstrap->getComponent<WFSettings>();
    auto configService = bootstrap->getComponent<WFConfigService>();
    auto beaconsConfig = bootstrap->getComponent<WFBeaconsConfig>();
    auto regionSessions = bootstrap->getComponent<WFBeaconRegionSessions>();
    return std::make_shared<WFBeaconService>(locationManager, settings, configService,
                                             beaconsConfig, regionSessions);
  });
  bootstrap->addComponent<WFLocationService>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto beacons = bootstrap->getComponent<WFBeaconService>();
    auto locationManager = bootstrap->getComponent<wrenfeather::platform::LocationManager>();
    auto configService = bootstrap->getComponent<WFConfigService>();
    auto geoService = bootstrap->getComponent<WFGeoService>();
    return std::make_shared<WFLocationService>(settings, configService, beacons, locationManager,
                                               geoService);
  });
  bootstrap->addComponent<WFSessionService>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto remoteNotificationService = bootstrap->getComponent<WFRemoteNotificationService>();
    auto urlSession = bootstrap->getComponent<WFURLSession>();
    auto urlBuilder = bootstrap->getComponent<WFURLBuilder>();
    auto payloadBuilder = bootstrap->getComponent<WFPayloadBuilder>();
    return std::make_shared<WFSessionService>(settings, remoteNotificationService, urlSession,
                                              urlBuilder, payloadBuilder);
  });
  bootstrap->addComponent<WFLifeCycleManager>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    auto sessionService = bootstrap->getComponent<WFSessionService>();
    auto locationService = bootstrap->getComponent<WFLocationService>();
    auto permissionService = bootstrap->getComponent<WFPermissionService>();
    auto configService = bootstrap->getComponent<WFConfigService>();
    return std::make_shared<WFLifeCycleManager>(settings, sessionService, locationService,
                                                permissionService, configService);
  });
  bootstrap->addComponent<WFLocalNotificationService>(
      [this] { return createLocalNotificationService(); });
  // One flag for both notification services and the lifecycle manager that reads it.
  bootstrap->addComponent<WFNotificationOpenFlag>(
      [] { return std::make_shared<WFNotificationOpenFlag>(); });
  bootstrap->addComponent<WFInboxService>([this] { return createInboxService(); });
  bootstrap->addComponent<WFBackgroundRefreshHelper>([bootstrap] {
    auto application = bootstrap->getComponent<wrenfeather::platform::Application>();
    return std::make_shared<WFBackgroundRefreshHelper>(application);
  });
  bootstrap->addComponentForProtocol<WFAuthorisationHelper>(
      [this] { return authorisationHelper(); });
  bootstrap->addComponentForProtocol<WFUserNotificationCentre>(
      [this] { return wfUserNotificationCentre(); });
  bootstrap->addComponent<WFURLActions>([bootstrap] {
    auto permissionService = bootstrap->getComponent<WFPermissionService>();
    auto application = bootstrap->getComponent<wrenfeather::platform::Application>();
    return std::make_shared<WFURLActions>(permissionService, application);
  });
}

void WFServiceComponents::remoteNotificationService() {
  bootstrap_->addComponent<WFRemoteNotificationService>(
      [this] { return createRemoteNotificationService(); });
}

std::shared_ptr<WFRemoteNotificationService> WFServiceComponents::createRemoteNotificationService(
    bool observesApplication) {
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto notificationCenter = bootstrap_->getComponent<wrenfeather::platform::NotificationCenter>();
  auto application = bootstrap_->getComponent<wrenfeather::platform::Application>();
  auto urlSession = bootstrap_->getComponent<WFURLSession>();
  auto urlBuilder = bootstrap_->getComponent<WFURLBuilder>();
  auto payloadBuilder = bootstrap_->getComponent<WFPayloadBuilder>();
  auto centre = bootstrap_->getComponentForProtocol<WFUserNotificationCentre>();
  auto backgroundRefreshHelper = bootstrap_->getComponent<WFBackgroundRefreshHelper>();
  auto notificationOpen = bootstrap_->getComponent<WFNotificationOpenFlag>();
  return std::make_shared<WFRemoteNotificationService>(
      settings, notificationCenter, application, urlSession, urlBuilder, payloadBuilder, centre,
      backgroundRefreshHelper, notificationOpen, observesApplication);
}

std::shared_ptr<WFAuthorisationHelper> WFServiceComponents::authorisationHelper() {
  const auto device = wrenfeather::platform::Device::current();
  if (device->systemVersionAtLeast(12)) return std::make_shared<WFAuthorisationHelper_iOS12Plus>();
  if (device->systemVersionAtLeast(10)) return std::make_shared<WFAuthorisationHelper_iOS10To11>();
  return nullptr;
}

std::shared_ptr<WFUserNotificationCentre> WFServiceComponents::wfUserNotificationCentre() {
  auto application = bootstrap_->getComponent<wrenfeather::platform::Application>();
  if (wrenfeather::platform::Device::current()->systemVersionAtLeast(10)) {
    auto helper = bootstrap_->getComponentForProtocol<WFAuthorisationHelper>();
    auto centre = bootstrap_->getComponent<wrenfeather::platform::UserNotificationCenter>();
    auto settings = bootstrap_->getComponent<WFSettings>();
    auto backgroundRefreshHelper = bootstrap_->getComponent<WFBackgroundRefreshHelper>();
    return std::make_shared<WFUserNotificationCentre_iOS10Plus>(centre, application, helper,
                                                                backgroundRefreshHelper, settings);
  }
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto backgroundRefreshHelper = bootstrap_->getComponent<WFBackgroundRefreshHelper>();
  return std::make_shared<WFUserNotificationCentre_iOS8To9>(application, settings,
                                                            backgroundRefreshHelper);
}

std::shared_ptr<WFLocalNotificationService> WFServiceComponents::createLocalNotificationService(
    bool observesApplication) {
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto helper = bootstrap_->getComponent<WFNotificationHelper>();
  auto application = bootstrap_->getComponent<wrenfeather::platform::Application>();
  auto urlBuilder = bootstrap_->getComponent<WFURLBuilder>();
  auto urlSession = bootstrap_->getComponent<WFURLSession>();
  auto payloadBuilder = bootstrap_->getComponent<WFPayloadBuilder>();
  auto notificationOpen = bootstrap_->getComponent<WFNotificationOpenFlag>();
  return std::make_shared<WFLocalNotificationService>(settings, helper, application, urlBuilder,
                                                      urlSession, payloadBuilder, notificationOpen,
                                                      observesApplication);
}

std::shared_ptr<WFBeaconRegionSessions> WFServiceComponents::createBeaconRegionSessions() {
  auto locationManager = bootstrap_->getComponent<wrenfeather::platform::LocationManager>();
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto config = bootstrap_->getComponent<WFBeaconsConfig>();
  auto notificationHelper = bootstrap_->getComponent<WFNotificationHelper>();
  auto urlBuilder = bootstrap_->getComponent<WFURLBuilder>();
  auto urlSession = bootstrap_->getComponent<WFURLSession>();
  auto payloadBuilder = bootstrap_->getComponent<WFPayloadBuilder>();
  return std::make_shared<WFBeaconRegionSessions>(locationManager, settings, config,
                                                  notificationHelper, urlBuilder, urlSession,
                                                  payloadBuilder);
}

std::shared_ptr<WFPayloadBuilder> WFServiceComponents::createPayloadBuilder() {
  auto device = bootstrap_->getComponent<wrenfeather::platform::Device>();
  auto settings = bootstrap_->getComponent<WFSettings>();
  return std::make_shared<WFPayloadBuilder>(device, settings);
}

std::shared_ptr<WFURLSession> WFServiceComponents::wfURLSession() {
  auto session = bootstrap_->getComponent<wrenfeather::platform::HTTPSession>();
  auto application = bootstrap_->getComponent<wrenfeather::platform::Application>();
  return std::make_shared<WFURLSession>(session, application);
}

std::shared_ptr<WFEventService> WFServiceComponents::createEventService() {
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto urlBuilder = bootstrap_->getComponent<WFURLBuilder>();
  auto payloadBuilder = bootstrap_->getComponent<WFPayloadBuilder>();
  auto urlSession = bootstrap_->getComponent<WFURLSession>();
  return std::make_shared<WFEventService>(settings, urlBuilder, payloadBuilder, urlSession);
}

// The event service brings in the settings, URL builder, payload builder and URL session, so the
// config service and the last two requests reuse those instances. The event service must not ask
// for the inbox in return, as that would close a cycle.
std::shared_ptr<WFInboxService> WFServiceComponents::createInboxService() {
  auto settings = bootstrap_->getComponent<WFSettings>();
  auto eventService = bootstrap_->getComponent<WFEventService>();
  auto configService = bootstrap_->getComponent<WFConfigService>();
  auto urlBuilder = bootstrap_->getComponent<WFURLBuilder>();
  auto urlSession = bootstrap_->getComponent<WFURLSession>();
  return std::make_shared<WFInboxService>(settings, eventService, configService, urlBuilder,
                                          urlSession);
}
