#pragma once

class WFBootstrap;

// The platform factory table: registers in the container the factories of the platform objects
// the services use. Thread: as the container. Ownership: owned by WFServiceComponents; the
// container pointer is a back reference (the container owns this table).
class WFIOSComponents {
 public:
  explicit WFIOSComponents(WFBootstrap* bootstrap);

  // HTTP session (10-second stall time-out), device, application, notification centre, bundle.
  void defaultUIKitDependencies();
  // The location manager, made with the platform's defaults.
  void defaultCoreLocationDependencies();

  WFBootstrap* bootstrap() const { return bootstrap_; }

 private:
  WFBootstrap* bootstrap_;
};
