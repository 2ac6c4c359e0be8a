#pragma once

#include <memory>

class WFBootstrap;
class WFIOSComponents;
class WFURLs;
class WFBeaconRegionSessions;
class WFEventService;
class WFLocalNotificationService;
class WFRemoteNotificationService;
class WFInboxService;
class WFPayloadBuilder;
class WFURLSession;
class WFAuthorisationHelper;
class WFUserNotificationCentre;

// The service factory table: registers in the container the factory of every library service,
// in a fixed order, after the platform table's factories. Each factory asks the container for its
// collaborators (in the order listed beside it) and hands them to the service's constructor.
// Thread: as the container. Ownership: owned by the container; owns the platform table; the
// container pointer is a back reference.
class WFServiceComponents {
 public:
  WFServiceComponents(WFBootstrap* bootstrap, std::unique_ptr<WFIOSComponents> iosComponents);
  ~WFServiceComponents();

  // Platform factories (UIKit, then location), then WFSettings and WFURLBuilder over `urls`.
  void defaultWFServiceDependencies(const std::shared_ptr<WFURLs>& urls);
  // defaultWFServiceDependencies, then every other service factory in table order.
  void defaultWFServices(const std::shared_ptr<WFURLs>& urls);

  // Factory bodies: each returns a new instance made over the container's collaborators.
  std::shared_ptr<WFPayloadBuilder> createPayloadBuilder();
  std::shared_ptr<WFURLSession> wfURLSession();
  std::shared_ptr<WFEventService> createEventService();
  // 12.0 or later: the provisional-capable helper; 10.0 up to 12.0: the older one; below: none.
  std::shared_ptr<WFAuthorisationHelper> authorisationHelper();
  // The UserNotifications adapter from 10.0, the UIKit one below.
  std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre();
  // Registers the remote-notification service's factory.
  void remoteNotificationService();
  // The two notification services; with `observesApplication` false they leave the application's
  // notifications to their maker, which forwards them.
  std::shared_ptr<WFRemoteNotificationService> createRemoteNotificationService(
      bool observesApplication = true);
  std::shared_ptr<WFLocalNotificationService> createLocalNotificationService(
      bool observesApplication = true);
  std::shared_ptr<WFInboxService> createInboxService();
  std::shared_ptr<WFBeaconRegionSessions> createBeaconRegionSessions();

  WFBootstrap* bootstrap() const { return bootstrap_; }
  WFIOSComponents& iosComponents() const { return *iosComponents_; }

 private:
  WFBootstrap* bootstrap_;
  std::unique_ptr<WFIOSComponents> iosComponents_;
};
