#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Mutex.h"

class WFSettings;
class WFSessionService;
class WFConfigService;
class WFLocationService;
class WFPermissionService;
class WFSDKOptions;
class WFStartUpWork;

namespace wrenfeather::platform {
class Application;
class ViewController;
}  // namespace wrenfeather::platform

// Runs the library's start-up (project key, state observers, launch phash, remote-notification
// registration, configuration load, first session) and reacts to the application's state
// changes: sessions start at a counted becoming-active and end on entering the background or
// termination.
//
// A counted becoming-active is one that arrives while isAppInForeground() is false.
//
// With start-up work set (the facade sets it), the steps with effects beyond the caller's view
// (the remote-notification registration, the configuration load, the first session) join that
// work instead of running in the call, and every state handler finishes that work first, so a
// request it sends never goes before the configuration request.
//
// Threads: start-up runs on the caller's thread (the main thread by the library's convention);
// the handlers run where the platform posts the state notifications (the main thread). The
// foreground mark is atomic and the kept options and services are locked, since start-up, the
// held-back work that sets the services and the handlers may still differ in thread. Ownership: the
// services are non-owning references (the container owns them); the options object and the App Open
// controller are owned. The manager observes the default notification centre from an accepted
// start-up until it is destroyed.
class WFLifeCycleManager : public std::enable_shared_from_this<WFLifeCycleManager> {
 public:
  WFLifeCycleManager(std::weak_ptr<WFSettings> settings,
                     std::weak_ptr<WFSessionService> sessionService,
                     std::weak_ptr<WFLocationService> locationService,
                     std::weak_ptr<WFPermissionService> permissionService,
                     std::weak_ptr<WFConfigService> configService);
  ~WFLifeCycleManager();
  WFLifeCycleManager(const WFLifeCycleManager&) = delete;
  WFLifeCycleManager& operator=(const WFLifeCycleManager&) = delete;

  // Start-up. Raises WFException "Missing / Invalid Project Key" (after one ERROR line) when the
  // key from the options, or else from the Info.plist key "WF_App_Key", is not text of exactly 32
  // UTF-16 code units. May run more than once; each run repeats every step without doubling the
  // observers.
  //
  // Launch options: a json object. Under kApplicationLaunchOptionsRemoteNotificationKey the push
  // payload (an object whose "p" is the phash); under kApplicationLaunchOptionsLocalNotificationKey
  // the local notification, an object whose "userInfo" object holds "p".
  void initialiseSDKWithApplication(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const std::optional<nlohmann::json>& launchOptions, std::shared_ptr<WFSDKOptions> sdkOptions);

  // State handlers, registered on the default notification centre by start-up.
  void applicationDidBecomeActive();
  void applicationDidEnterBackground();
  void applicationWillTerminate();
  void applicationWillEnterForeground();

  bool isAppInForeground() const { return isAppInForeground_.load(); }
  void setIsAppInForeground(bool inForeground) { isAppInForeground_.store(inForeground); }

  std::shared_ptr<wrenfeather::platform::ViewController> appOpenInterstitial() const;
  void setAppOpenInterstitial(std::shared_ptr<wrenfeather::platform::ViewController> controller);
  std::shared_ptr<WFSDKOptions> options() const;
  void setOptions(std::shared_ptr<WFSDKOptions> options);

  std::weak_ptr<WFSettings> settings() const { return settings_; }
  std::weak_ptr<WFSessionService> sessionService() const;
  std::weak_ptr<WFLocationService> locationService() const;
  std::weak_ptr<WFPermissionService> permissionService() const;
  std::weak_ptr<WFConfigService> configService() const;
  // For services made after the manager (the facade makes them with the start-up work, which
  // every handler finishes before it reads them).
  void setServices(std::weak_ptr<WFSessionService> sessionService,
                   std::weak_ptr<WFLocationService> locationService,
                   std::weak_ptr<WFPermissionService> permissionService,
                   std::weak_ptr<WFConfigService> configService);
  // Where start-up puts its steps with effects; none (the default): they run in the call.
  void setStartUpWork(std::shared_ptr<WFStartUpWork> work);

  // The number of UTF-16 code units of UTF-8 text (a code point above U+FFFF counts two); 0 for
  // bytes that are not valid UTF-8, which are no key at all.
  static std::size_t utf16Length(const std::string& text);

 private:
  void addObservers();
  // The steps of start-up with effects beyond the caller's view, in their order.
  void startUpWithEffects(const std::shared_ptr<wrenfeather::platform::Application>& application,
                          bool startSession);
  // Runs the held-back start-up steps before a handler acts on the services.
  void finishStartUp() const;

  std::atomic<bool> isAppInForeground_{false};
  const std::weak_ptr<WFSettings> settings_;

  mutable wrenfeather::platform::Mutex mutex_;  // guards the seven fields below
  std::shared_ptr<wrenfeather::platform::ViewController> appOpenInterstitial_ WF_GUARDED_BY(mutex_);
  std::shared_ptr<WFSDKOptions> options_ WF_GUARDED_BY(mutex_);
  std::weak_ptr<WFSessionService> sessionService_ WF_GUARDED_BY(mutex_);
  std::weak_ptr<WFLocationService> locationService_ WF_GUARDED_BY(mutex_);
  std::weak_ptr<WFPermissionService> permissionService_ WF_GUARDED_BY(mutex_);
  std::weak_ptr<WFConfigService> configService_ WF_GUARDED_BY(mutex_);
  std::shared_ptr<WFStartUpWork> startUpWork_ WF_GUARDED_BY(mutex_);
};
