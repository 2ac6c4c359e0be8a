#include "Core/Bootstrap/WFIOSComponents.h"

#include <memory>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/HTTPSession.h"
#include "Platform/LocationManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserNotificationCenter.h"

namespace {
constexpr double kRequestStallTimeoutSeconds = 10.0;
}  // namespace

WFIOSComponents::WFIOSComponents(WFBootstrap* bootstrap) : bootstrap_(bootstrap) {}

void WFIOSComponents::defaultUIKitDependencies() {
  bootstrap_->addComponent<wrenfeather::platform::HTTPSession>([] {
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = kRequestStallTimeoutSeconds;
    return wrenfeather::platform::makeCurlHTTPSession(configuration);
  });
  bootstrap_->addComponent<wrenfeather::platform::Device>(
      [] { return wrenfeather::platform::Device::current(); });
  bootstrap_->addComponent<wrenfeather::platform::Application>(
      [] { return wrenfeather::platform::Application::shared(); });
  bootstrap_->addComponent<wrenfeather::platform::NotificationCenter>(
      [] { return wrenfeather::platform::NotificationCenter::defaultCenter(); });
  // Registered for completeness; no factory asks for it.
  bootstrap_->addComponent<wrenfeather::platform::Bundle>(
      [] { return wrenfeather::platform::Bundle::main(); });
  // The platform has this centre only from version 10.
  if (wrenfeather::platform::Device::current()->systemVersionAtLeast(10)) {
    bootstrap_->addComponent<wrenfeather::platform::UserNotificationCenter>(
        [] { return wrenfeather::platform::UserNotificationCenter::current(); });
  }
}

void WFIOSComponents::defaultCoreLocationDependencies() {
  // Cached by the container, so this is the one location manager every service shares.
  bootstrap_->addComponent<wrenfeather::platform::LocationManager>(
      [] { return wrenfeather::platform::LocationManager::make(); });
}
