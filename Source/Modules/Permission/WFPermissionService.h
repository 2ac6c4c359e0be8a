#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Modules/Permission/WFPermission.h"

class WFConfigService;
class WFInterstitialService;
class WFRemoteNotificationService;
class WFSettings;
class WFUserNotificationCentre;

namespace wrenfeather::platform {
class LocationManager;
class OperationQueue;
class ViewController;
}  // namespace wrenfeather::platform

// Asks the user for notification and location permission, one request at a time: the system
// prompt itself, or a soft opt-in interstitial first, chosen by the current authorisation status
// and shown at most once per re-prompt interval (which spans launches: the time of the last one
// is kept in the settings store).
//
// Requests wait on a suspended one-at-a-time queue until startWithConfig; without a
// configuration the service is never started and they never run. Queueing is safe from any
// thread. The queue runs on a thread of its own; the location prompts run on the main queue.
// Prompts reach the platform in the order asked: a location prompt holds the queue until the
// main queue has asked for it, and a soft opt-in holds it until its interstitial has answered
// (a failure's fallback system prompt is queued then, behind what was already waiting), without
// blocking a thread.
class WFPermissionService : public std::enable_shared_from_this<WFPermissionService> {
 public:
  static constexpr long kDefaultRequestTimeLimitSeconds = 86400;

  WFPermissionService(std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre,
                      std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
                      std::shared_ptr<WFSettings> settings,
                      std::shared_ptr<WFInterstitialService> interstitialService,
                      std::shared_ptr<WFRemoteNotificationService> remoteNotificationService);
  ~WFPermissionService();
  WFPermissionService(const WFPermissionService&) = delete;
  WFPermissionService& operator=(const WFPermissionService&) = delete;

  // Reads the "permission" section and lets the queued prompts run (after the provisional
  // authorisation request when the section asks for one and the platform supports it). May run
  // again: a second start resumes nothing twice and drops nothing.
  void startWithConfig(const std::shared_ptr<WFConfigService>& config,
                       bool providesAppNotificationSettings);

  void queueSoftOptInForPermission(
      WFPermission permission,
      std::shared_ptr<wrenfeather::platform::ViewController> interstitialViewController);
  void queueSystemPromptForPermission(WFPermission permission);

  // The soft opt-ins. The notification one answers through the adapter on the main queue.
  // `handled` (when given) is called once, when nothing is to be shown or once the interstitial
  // service has answered (any fallback system prompt queued by then).
  void displayLocationInUseSoftOptInUsingViewController(
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
      std::function<void()> handled = {});
  void displayLocationSoftOptInUsingViewController(
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
      std::function<void()> handled = {});
  void displayNotificationSoftOptInUsingViewController(
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
      std::function<void()> handled = {});
  void displayInterstitialPlacement(
      const std::string& placement, WFPermission permission,
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
      std::function<void()> handled = {});
  void requestNotificationAuthorisationWithProvisionalAuth(bool provisionalAuth,
                                                           std::function<void()> completionHandler);

  bool providesAppNotificationSettings() const { return providesAppNotificationSettings_; }
  const std::shared_ptr<wrenfeather::platform::LocationManager>& locationManager() const {
    return locationManager_;
  }
  const std::shared_ptr<WFUserNotificationCentre>& wfUserNotificationCentre() const {
    return wfUserNotificationCentre_;
  }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  const std::shared_ptr<WFInterstitialService>& interstitialService() const {
    return interstitialService_;
  }
  const std::shared_ptr<WFRemoteNotificationService>& remoteNotificationService() const {
    return remoteNotificationService_;
  }
  const std::shared_ptr<wrenfeather::platform::OperationQueue>& queue() const { return queue_; }
  long requestTimeLimitSeconds() const { return requestTimeLimitSeconds_; }

 private:
  std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre_;
  std::shared_ptr<wrenfeather::platform::LocationManager> locationManager_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFInterstitialService> interstitialService_;
  std::shared_ptr<WFRemoteNotificationService> remoteNotificationService_;
  std::shared_ptr<wrenfeather::platform::OperationQueue> queue_;
  // Written only by start (on the HTTP callback queue), read by the prompts that start runs.
  std::atomic<bool> providesAppNotificationSettings_{false};
  std::atomic<long> requestTimeLimitSeconds_{kDefaultRequestTimeLimitSeconds};
};
