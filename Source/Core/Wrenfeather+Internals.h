#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "Core/Bootstrap/WFStartUpWork.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Wrenfeather.h"

class WFBootstrap;
class WFEventService;
class WFInboxService;
class WFInterstitialService;
class WFLifeCycleManager;
class WFLocationService;
class WFLocalNotificationService;
class WFRemoteNotificationService;
class WFUserNotificationCentre;
class WFPermissionService;
class WFSessionService;
class WFSettings;
class WFTagsService;
class WFURLActions;

// What the facade's one instance holds, for the library's own use: the container, the services
// the static operations forward to (set once, in the order the instance's creation asks for
// them), the start-up work held back from the first call and the notification-open flag. Never
// installed: hosts see only the static operations.
//
// The settings, the notification-open flag and the lifecycle manager are made with the instance;
// the other services by that start-up work, whose getters finish it first, so they never hand out
// a service that is not there yet.
class Wrenfeather::Internals {
 public:
  // Sets "sid", "lv" and "acit" in `data` (made an object when null) from the settings store.
  void addCommonJsonData(nlohmann::json& data) const;

  // The notification-open flag the container shares with the notification services: false
  // when the instance is made. Any thread.
  bool isNotificationOpen() const { return notificationOpenFlag_->isRaised(); }
  void setIsNotificationOpen(bool open) { notificationOpenFlag_->set(open); }
  const std::shared_ptr<WFNotificationOpenFlag>& notificationOpenFlag() const {
    return notificationOpenFlag_;
  }

  const std::shared_ptr<WFBootstrap>& bootstrap() const { return bootstrap_; }
  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  const std::shared_ptr<WFInterstitialService>& interstitialService() const {
    finishStartUp();
    return interstitialService_;
  }
  const std::shared_ptr<WFTagsService>& tagsService() const {
    finishStartUp();
    return tagsService_;
  }
  const std::shared_ptr<WFEventService>& eventService() const {
    finishStartUp();
    return eventService_;
  }
  const std::shared_ptr<WFLocalNotificationService>& localNotificationService() const {
    finishStartUp();
    return localNotificationService_;
  }
  const std::shared_ptr<WFRemoteNotificationService>& remoteNotificationService() const {
    finishStartUp();
    return remoteNotificationService_;
  }
  const std::shared_ptr<WFSessionService>& sessionService() const {
    finishStartUp();
    return sessionService_;
  }
  const std::shared_ptr<WFPermissionService>& permissionService() const {
    finishStartUp();
    return permissionService_;
  }
  const std::shared_ptr<WFInboxService>& inboxService() const {
    finishStartUp();
    return inboxService_;
  }
  const std::shared_ptr<WFLocationService>& locationService() const {
    finishStartUp();
    return locationService_;
  }
  // Runs the held-back start-up work, if any is left, on the calling thread (or waits while
  // another thread runs it).
  void finishStartUp() const { startUpWork_->finish(); }
  const std::shared_ptr<WFStartUpWork>& startUpWork() const { return startUpWork_; }
  const std::shared_ptr<WFLifeCycleManager>& lifeCycleManager() const { return lifeCycleManager_; }
  const std::shared_ptr<WFUserNotificationCentre>& wfUserNotificationCentre() const {
    finishStartUp();
    return wfUserNotificationCentre_;
  }
  const std::shared_ptr<WFURLActions>& urlActions() const {
    finishStartUp();
    return urlActions_;
  }

 private:
  friend class Wrenfeather;

  std::shared_ptr<WFBootstrap> bootstrap_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFInterstitialService> interstitialService_;
  std::shared_ptr<WFTagsService> tagsService_;
  std::shared_ptr<WFEventService> eventService_;
  std::shared_ptr<WFLocalNotificationService> localNotificationService_;
  std::shared_ptr<WFRemoteNotificationService> remoteNotificationService_;
  std::shared_ptr<WFSessionService> sessionService_;
  std::shared_ptr<WFPermissionService> permissionService_;
  std::shared_ptr<WFInboxService> inboxService_;
  std::shared_ptr<WFLocationService> locationService_;
  std::shared_ptr<WFLifeCycleManager> lifeCycleManager_;
  std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre_;
  std::shared_ptr<WFURLActions> urlActions_;
  // Made with the instance; the container's own replaces it once the graph is built.
  std::shared_ptr<WFNotificationOpenFlag> notificationOpenFlag_ =
      std::make_shared<WFNotificationOpenFlag>();
  const std::shared_ptr<WFStartUpWork> startUpWork_ = std::make_shared<WFStartUpWork>();
};

// The instance's internals, making the instance on first use (see Wrenfeather::sharedInstance).
inline Wrenfeather::Internals& WFFacadeInternals() {
  return Wrenfeather::sharedInstance()->internals();
}
