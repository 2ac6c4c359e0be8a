#include "Core/WFLifeCycleManager.h"

#include <utf8.h>

#include <utility>

#include "Categories/NSObject+WFDescription.h"
#include "Categories/NSString+WFUtils.h"
#include "Core/Bootstrap/WFStartUpWork.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFException.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Interstitial/WFInterstitialPlacement.h"
#include "Modules/Location/WFLocationService.h"
#include "Modules/Notification/WFNotificationConstants.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/NotificationCenter.h"
#include "WFSDKOptions.h"
#include "Wrenfeather.h"

namespace {

constexpr const char* kInfoPlistAppKey = "WF_App_Key";
constexpr const char* kInvalidKeyException = "Missing / Invalid Project Key";
constexpr std::size_t kAppKeyLength = 32;
constexpr const char* kLocalNotificationUserInfoKey = "userInfo";
// 86400 seconds are 24 hours, so the platform is asked to leave at least a day between background
// fetches.
constexpr double kMinimumBackgroundFetchIntervalSeconds = 86400.0;

// A key that was not found arrives as JSON null, one of the wrong type or length as it was read,
// so the message shows the value that was refused.
std::string invalidKeyMessage(const nlohmann::json& foundKey) {
  return "The Wrenfeather Project Key is missing or invalid - found key \"" +
         wf_description(foundKey) + "\"." + std::string(34, ' ') +
         "Check that the 32 character Project Key is present in the Info.plist with key" +
         std::string(33, ' ') + "\"" + kInfoPlistAppKey +
         "\", or was set in the WFSDKOptions object at SDK initialisation.";
}

std::string configUnavailableMessage() {
  return "SDK cannot launch permission service or location service: the" + std::string(24, ' ') +
         "SDK config could not be retrieved from Wrenfeather and there is no" +
         std::string(24, ' ') + "cached config to fall back on. Check device connectivity.";
}

// The value of `key` in `object`, or nullopt when `object` is not an object or lacks the key.
std::optional<nlohmann::json> valueForKey(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto found = object.find(key);
  if (found == object.end()) {
    return std::nullopt;
  }
  // An entry that is present but null comes back as JSON null, not as nullopt, so a caller that
  // needs text still has to check the type.
  return *found;
}

}  // namespace

WFLifeCycleManager::WFLifeCycleManager(std::weak_ptr<WFSettings> settings,
                                       std::weak_ptr<WFSessionService> sessionService,
                                       std::weak_ptr<WFLocationService> locationService,
                                       std::weak_ptr<WFPermissionService> permissionService,
                                       std::weak_ptr<WFConfigService> configService)
    : settings_(std::move(settings)),
      sessionService_(std::move(sessionService)),
      locationService_(std::move(locationService)),
      permissionService_(std::move(permissionService)),
      configService_(std::move(configService)) {}

WFLifeCycleManager::~WFLifeCycleManager() {
  wrenfeather::platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::size_t WFLifeCycleManager::utf16Length(const std::string& text) {
  // Counted in place: the check runs in every start-up, and the key needs no decoded copy.
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) {
    return 0;  // not text at all: never a valid key
  }
  std::size_t units = 0;
  for (auto it = text.begin(); it != text.end();) {
    units += utf8::unchecked::next(it) > 0xFFFF ? 2 : 1;  // surrogate pairs count two
  }
  return units;
}

void WFLifeCycleManager::initialiseSDKWithApplication(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const std::optional<nlohmann::json>& launchOptions, std::shared_ptr<WFSDKOptions> sdkOptions) {
  // The options are kept even when the key check fails.
  setOptions(sdkOptions);

  // A key in the options wins over the Info.plist one, even a malformed one.
  nlohmann::json foundKey;  // null: no key found
  if (sdkOptions && sdkOptions->appKey().has_value()) {
    foundKey = *sdkOptions->appKey();
  } else if (auto bundle = wrenfeather::platform::Bundle::main()) {
    foundKey = bundle->objectForInfoDictionaryKey(kInfoPlistAppKey).value_or(nullptr);
  }

  // Only the length in UTF-16 units is checked.
  if (!foundKey.is_string() || utf16Length(foundKey.get<std::string>()) != kAppKeyLength) {
    const std::string message = invalidKeyMessage(foundKey);
    WFLogMessage(WFLogLevelError, message);
    WFRaise(kInvalidKeyException, message);
  }
  const std::string appKey = foundKey.get<std::string>();
  auto settings = settings_.lock();

  if (settings) {
    settings->setAppKey(appKey);
  }

  // The key travels in every URL anyway: it is no secret.
  if (WFLogEnabled(WFLogLevelInfo)) {
    WFLogMessage(WFLogLevelInfo, "Wrenfeather SDK initialised with app key: " + appKey);
    WFLogMessage(WFLogLevelInfo,
                 "launchOptions: " + wf_description(launchOptions.value_or(nlohmann::json())));
  }

  setAppOpenInterstitial(sdkOptions ? sdkOptions->appOpenInterstitial() : nullptr);

  // Removing first keeps a repeated start-up from doubling the handlers.
  addObservers();

  // A phash from an earlier run never outlives start-up.
  if (settings) {
    settings->setPhash(std::nullopt);
  }

  // A remote notification wins over a local one; only a text phash is stored.
  std::optional<nlohmann::json> candidate;
  if (launchOptions.has_value()) {
    if (auto remote =
            valueForKey(*launchOptions,
                        wrenfeather::platform::kApplicationLaunchOptionsRemoteNotificationKey)) {
      candidate = valueForKey(*remote, WF_NOTIFICATION_KEY_PHASH);
      if (WFLogEnabled(WFLogLevelInfo)) {
        WFLogMessage(WFLogLevelInfo,
                     "App launched via remote notification: " + wf_description(*remote));
      }
    } else if (auto local = valueForKey(
                   *launchOptions,
                   wrenfeather::platform::kApplicationLaunchOptionsLocalNotificationKey)) {
      if (WFLogEnabled(WFLogLevelInfo)) {
        WFLogMessage(WFLogLevelInfo,
                     "App launched via local notification: " + wf_description(*local));
      }
      if (auto userInfo = valueForKey(*local, kLocalNotificationUserInfoKey)) {
        candidate = valueForKey(*userInfo, WF_NOTIFICATION_KEY_PHASH);
      }
    }
  }
  if (candidate.has_value() && candidate->is_string()) {
    const std::string phash = candidate->get<std::string>();
    if (WFLogEnabled(WFLogLevelInfo)) {
      WFLogMessage(
          WFLogLevelInfo,
          "App was launched via an Wrenfeather notification. Storing notification phash: " + phash);
    }
    if (settings) {
      settings->setPhash(phash);
    }
  }

  // The application is counted as in the foreground from here, so the next becoming-active
  // (a return from a mere resignation) does not start a second session.
  const bool active = application && application->applicationState() ==
                                         wrenfeather::platform::ApplicationState::Active;
  if (active) setIsAppInForeground(true);

  std::shared_ptr<WFStartUpWork> work;
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    work = startUpWork_;
  }
  if (!work) {
    startUpWithEffects(application, active);
    return;
  }
  std::weak_ptr<WFLifeCycleManager> weak = weak_from_this();
  work->add([weak, application, active] {
    if (auto self = weak.lock()) self->startUpWithEffects(application, active);
  });
}

void WFLifeCycleManager::startUpWithEffects(
    const std::shared_ptr<wrenfeather::platform::Application>& application, bool startSession) {
  // Push registration after the work already queued on the main queue.
  if (application) {
    wrenfeather::platform::Dispatch::mainQueue()->async([application] {
      application->registerForRemoteNotifications();
      application->setMinimumBackgroundFetchInterval(kMinimumBackgroundFetchIntervalSeconds);
    });
  }

  // The configuration request; its completion runs on the HTTP callback queue.
  if (auto configService = this->configService().lock()) {
    std::weak_ptr<WFLifeCycleManager> weak = weak_from_this();
    configService->loadConfigWithCompletion([weak](WFConfigLoadResult result) {
      if (result == WFConfigLoadResultUnavailable) {
        WFLogMessage(WFLogLevelError, configUnavailableMessage());
        return;
      }
      auto self = weak.lock();
      if (!self) return;
      auto configService = self->configService().lock();
      if (auto permissionService = self->permissionService().lock()) {
        // The kept options as they read now: a later start-up may have replaced them.
        auto options = self->options();
        permissionService->startWithConfig(
            configService, options ? options->providesAppNotificationSettings() : false);
      }
      if (auto locationService = self->locationService().lock()) {
        locationService->startWithConfig();
      }
    });
  }

  // The first session, when the application was active as start-up was called.
  if (startSession) {
    if (auto sessionService = this->sessionService().lock()) {
      sessionService->startSessionIfNotActive();
    }
  }
}

void WFLifeCycleManager::addObservers() {
  auto center = wrenfeather::platform::NotificationCenter::defaultCenter();
  center->removeObserver(this);
  // The destructor removes these registrations, so `this` outlives every handler call.
  center->addObserver(
      this, wrenfeather::platform::kApplicationDidBecomeActiveNotification,
      [this](const wrenfeather::platform::Notification&) { applicationDidBecomeActive(); });
  center->addObserver(
      this, wrenfeather::platform::kApplicationDidEnterBackgroundNotification,
      [this](const wrenfeather::platform::Notification&) { applicationDidEnterBackground(); });
  center->addObserver(
      this, wrenfeather::platform::kApplicationWillTerminateNotification,
      [this](const wrenfeather::platform::Notification&) { applicationWillTerminate(); });
  center->addObserver(
      this, wrenfeather::platform::kApplicationWillEnterForegroundNotification,
      [this](const wrenfeather::platform::Notification&) { applicationWillEnterForeground(); });
}

void WFLifeCycleManager::applicationDidBecomeActive() {
  finishStartUp();
  WFLogMessage(WFLogLevelDebug, "App Entering Foreground.");
  // The flag speaks of the return it was raised for: this one, counted or not. Left raised by an
  // uncounted return, it would suppress the App Open of a later, unrelated one.
  const bool openedByNotification = WFFacadeInternals().notificationOpenFlag()->take();
  // A return from a mere resignation of activity changes nothing else.
  if (isAppInForeground_.exchange(true)) {
    return;
  }
  if (auto controller = appOpenInterstitial(); controller && !openedByNotification) {
    Wrenfeather::presentInterstitialWithPlacement(WFInterstitialPlacementAppOpen,
                                                  std::move(controller), true, nullptr);
  }
  if (auto sessionService = this->sessionService().lock()) {
    sessionService->sessionStart();
  }
}

void WFLifeCycleManager::applicationDidEnterBackground() {
  finishStartUp();
  WFLogMessage(WFLogLevelDebug, "App Entering Background.");
  setIsAppInForeground(false);
  if (auto sessionService = this->sessionService().lock()) {
    sessionService->sessionEnd();
  }
  if (auto settings = settings_.lock()) {
    settings->setForceGeoConfigUpdate(false);
  }
}

void WFLifeCycleManager::applicationWillTerminate() {
  finishStartUp();
  WFLogMessage(WFLogLevelDebug, "App Terminated.");
  setIsAppInForeground(false);
  // A session already ended on entering the background is not ended twice.
  auto application = wrenfeather::platform::Application::shared();
  const bool inBackground = application && application->applicationState() ==
                                               wrenfeather::platform::ApplicationState::Background;
  if (!inBackground) {
    if (auto sessionService = this->sessionService().lock()) {
      sessionService->sessionEnd();
    }
  }
  if (auto settings = settings_.lock()) {
    settings->setForceGeoConfigUpdate(false);
  }
}

void WFLifeCycleManager::applicationWillEnterForeground() {
  finishStartUp();
  // The location service decides, from its own switch and gates, whether anything happens.
  if (auto location = locationService().lock()) {
    location->configUpdateWithBeacons(true, false, nullptr);
  }
}

std::shared_ptr<wrenfeather::platform::ViewController> WFLifeCycleManager::appOpenInterstitial()
    const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return appOpenInterstitial_;
}

void WFLifeCycleManager::setAppOpenInterstitial(
    std::shared_ptr<wrenfeather::platform::ViewController> controller) {
  wrenfeather::platform::MutexLock lock(mutex_);
  appOpenInterstitial_ = std::move(controller);
}

std::shared_ptr<WFSDKOptions> WFLifeCycleManager::options() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return options_;
}

void WFLifeCycleManager::setOptions(std::shared_ptr<WFSDKOptions> options) {
  wrenfeather::platform::MutexLock lock(mutex_);
  options_ = std::move(options);
}

std::weak_ptr<WFLocationService> WFLifeCycleManager::locationService() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return locationService_;
}

std::weak_ptr<WFSessionService> WFLifeCycleManager::sessionService() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return sessionService_;
}

std::weak_ptr<WFPermissionService> WFLifeCycleManager::permissionService() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return permissionService_;
}

std::weak_ptr<WFConfigService> WFLifeCycleManager::configService() const {
  wrenfeather::platform::MutexLock lock(mutex_);
  return configService_;
}

void WFLifeCycleManager::setServices(std::weak_ptr<WFSessionService> sessionService,
                                     std::weak_ptr<WFLocationService> locationService,
                                     std::weak_ptr<WFPermissionService> permissionService,
                                     std::weak_ptr<WFConfigService> configService) {
  wrenfeather::platform::MutexLock lock(mutex_);
  sessionService_ = std::move(sessionService);
  locationService_ = std::move(locationService);
  permissionService_ = std::move(permissionService);
  configService_ = std::move(configService);
}

void WFLifeCycleManager::setStartUpWork(std::shared_ptr<WFStartUpWork> work) {
  wrenfeather::platform::MutexLock lock(mutex_);
  startUpWork_ = std::move(work);
}

void WFLifeCycleManager::finishStartUp() const {
  std::shared_ptr<WFStartUpWork> work;
  {
    wrenfeather::platform::MutexLock lock(mutex_);
    work = startUpWork_;
  }
  if (work) work->finish();
}
