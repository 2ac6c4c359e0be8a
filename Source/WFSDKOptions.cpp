/*
 * Builds the two preset option objects and guards every field with one mutex. Each accessor holds
 * the lock for a single field, so two getters called in a row may see values from before and after
 * another thread's change. Getters return copies, not references into the guarded state.
 */
#include "WFSDKOptions.h"

#include <utility>

#include "Platform/Mutex.h"
#include "Platform/ViewController.h"

std::shared_ptr<WFSDKOptions> WFSDKOptions::defaultOptions() {
  auto options = std::make_shared<WFSDKOptions>();
  options->setCommonOptions();
  options->setLogLevel(WFLogLevelInfo);
  return options;
}

std::shared_ptr<WFSDKOptions> WFSDKOptions::developmentOptions() {
  auto options = std::make_shared<WFSDKOptions>();
  options->setCommonOptions();
  options->setLogLevel(WFLogLevelDebug);
  return options;
}

// Goes through the setter, which locks mutex_ itself; taking the lock here too would acquire it
// twice on one thread.
void WFSDKOptions::setCommonOptions() { setProvidesAppNotificationSettings(false); }

std::optional<std::string> WFSDKOptions::appKey() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return appKey_;
}

void WFSDKOptions::setAppKey(std::optional<std::string> appKey) {
  wrenfeather::platform::MutexLock lock(mutex_);
  appKey_ = std::move(appKey);
}

std::shared_ptr<wrenfeather::platform::ViewController> WFSDKOptions::appOpenInterstitial() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  // The copied shared_ptr keeps the controller alive for the caller even if another thread
  // replaces it once the lock is released.
  return appOpenInterstitial_;
}

void WFSDKOptions::setAppOpenInterstitial(
    std::shared_ptr<wrenfeather::platform::ViewController> controller) {
  wrenfeather::platform::MutexLock lock(mutex_);
  appOpenInterstitial_ = std::move(controller);
}

bool WFSDKOptions::providesAppNotificationSettings() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return providesAppNotificationSettings_;
}

void WFSDKOptions::setProvidesAppNotificationSettings(bool provides) {
  wrenfeather::platform::MutexLock lock(mutex_);
  providesAppNotificationSettings_ = provides;
}

WFLogLevel WFSDKOptions::logLevel() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return logLevel_;
}

void WFSDKOptions::setLogLevel(WFLogLevel level) {
  wrenfeather::platform::MutexLock lock(mutex_);
  logLevel_ = level;
}
