/*
 * Fills the container with factories for the platform objects on which the service factories
 * build. Registering makes none of these components; each factory runs when its type is first
 * requested, and the container keeps the result. Only the system version is read at registration
 * time, to decide whether one entry exists at all.
 */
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
  // The explicit type argument is needed because T cannot be deduced from a lambda.
  bootstrap_->addComponent<platform::HTTPSession>([] {
    platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = kRequestStallTimeoutSeconds;
    return platform::makeCurlHTTPSession(configuration);
  });
  bootstrap_->addComponent<platform::Device>([] { return platform::Device::current(); });
  bootstrap_->addComponent<platform::Application>([] { return platform::Application::shared(); });
  bootstrap_->addComponent<platform::NotificationCenter>(
      [] { return platform::NotificationCenter::defaultCenter(); });
  // Registered for completeness; no factory asks for it.
  bootstrap_->addComponent<platform::Bundle>([] { return platform::Bundle::main(); });
  // The platform has this centre only from version 10.
  if (platform::Device::current()->systemVersionAtLeast(10)) {
    // wfUserNotificationCentre() asks for this component behind the same version test, so the two
    // thresholds must change together.
    bootstrap_->addComponent<platform::UserNotificationCenter>(
        [] { return platform::UserNotificationCenter::current(); });
  }
}

void WFIOSComponents::defaultCoreLocationDependencies() {
  // Cached by the container, so this is the one location manager every service shares.
  bootstrap_->addComponent<platform::LocationManager>(
      [] { return platform::LocationManager::make(); });
}
