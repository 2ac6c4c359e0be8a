#include "Wrenfeather.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSString+WFUtils.h"
#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Bootstrap/WFServiceComponents.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLs.h"
#include "Core/Networking/URLs/WFURLsProduction.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFException.h"
#include "Core/WFLifeCycleManager.h"
#include "Core/Wrenfeather+Internals.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Interstitial/WFInterstitialService.h"
#include "Modules/Location/WFLocationService.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"
#include "Modules/Notification/WFLocalNotificationService.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Permission/WFPermissionService.h"
#include "Modules/Permission/WFURLActions.h"
#include "Modules/Tracking/WFEventService.h"
#include "Modules/Tracking/WFSessionService.h"
#include "Modules/Tracking/WFTagsService.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/LocationManager.h"
#include "Platform/Mutex.h"
#include "Platform/NotificationCenter.h"
#include "WFSDKOptions.h"

namespace {

// Written by setURLs, filled by the instance's creation when still empty.
class URLTableSlot {
 public:
  void store(std::shared_ptr<WFURLs> urls) {
    wrenfeather::platform::MutexLock lock(mutex_);
    urls_ = std::move(urls);
  }
  std::shared_ptr<WFURLs> load() const {
    wrenfeather::platform::MutexLock lock(mutex_);
    return urls_;
  }
  // The table in the slot, after installing `fallback` when the slot is empty.
  std::shared_ptr<WFURLs> loadOrInstall(const std::shared_ptr<WFURLs>& fallback) {
    wrenfeather::platform::MutexLock lock(mutex_);
    if (!urls_) urls_ = fallback;
    return urls_;
  }

 private:
  mutable wrenfeather::platform::Mutex mutex_;
  std::shared_ptr<WFURLs> urls_ WF_GUARDED_BY(mutex_);
};

// A function-local static is built on first use, and only once even with several threads, so
// setURLs() works however early it is called, static initialisers included.
URLTableSlot& urlTableSlot() {
  static auto* slot = new URLTableSlot();  // leaked on purpose, like the instance
  return *slot;
}

// Exception name and reason for a fetch call without a handler. The adjacent literals join into
// one string, and the long runs of blanks inside the quotes are part of the message, so
// re-indenting them changes the text.
constexpr const char* kBackgroundFetchHandlerNil = "Background fetch completion handler is nil";
constexpr const char* kBackgroundFetchHandlerNilReason =
    "The background fetch completion handler cannot be nil."
    "                                               Ensure that a valid completionHandler block "
    "is passed to the                                               "
    "Wrenfeather.performFetchWithCompletionHandler() method.";

constexpr const char* kHelpersMissingException = "Wrenfeather Helpers Missing Exception";
constexpr const char* kHelpersMissingReason =
    "The Wrenfeather helpers on platform types (Categories) are missing from the application's "
    "build: link the wrenfeather library with its wf_base module.";

// The instance's internals once the held-back start-up work has run: for the operations that
// use a service, so none of them acts before start-up's own steps (the configuration request
// first among the requests).
Wrenfeather::Internals& startedFacade() {
  Wrenfeather::Internals& internals = WFFacadeInternals();
  internals.finishStartUp();
  return internals;
}

// A host value nested past the limit is refused before anything copies, describes or encodes
// it (each of those recurses once per level): as the body encoder refuses it, with its ERROR
// line, and nothing is sent.
bool refusedAsTooDeep(const nlohmann::json& value) {
  if (wf_isWithinJSONDepth(value)) return false;
  WFLogMessage(WFLogLevelError, "The dictionary is not a valid JSON object!");
  return true;
}

// The refusal as the tags services report their errors: on the main queue.
void reportTooDeep(const std::function<void(wrenfeather::platform::ErrorPtr)>& completion) {
  if (!completion) return;
  wrenfeather::platform::Dispatch::mainQueue()->async(
      [completion, error = wf_nestedTooDeepError()] { completion(error); });
}

}  // namespace

// Weak: see helpersArePresent().
extern bool wf_helpersLinked() __attribute__((weak));

// The constructor and destructor are defined here because the header only declares Internals, and
// std::unique_ptr needs the complete type to delete it. The constructor merely allocates the
// fields; init() fills them.
Wrenfeather::Wrenfeather() : internals_(std::make_unique<Internals>()) {}
Wrenfeather::~Wrenfeather() = default;

void Wrenfeather::setURLs(std::shared_ptr<WFURLs> urls) { urlTableSlot().store(std::move(urls)); }

std::shared_ptr<WFURLs> Wrenfeather::getURLs() { return urlTableSlot().load(); }

std::int32_t Wrenfeather::locationAuthorisationStatus() {
  return static_cast<std::int32_t>(wrenfeather::platform::LocationManager::authorizationStatus());
}

std::shared_ptr<Wrenfeather> Wrenfeather::sharedInstance() {
  // Never destroyed: the instance and its services live until the process ends, and no static
  // they rely on (notification centre, logger) may be torn down before them at exit.
  static auto* mutex = new wrenfeather::platform::Mutex();
  static auto* instance = new std::shared_ptr<Wrenfeather>();
  // A mutex rather than call_once: a creation that raises must leave no instance and let a later
  // call try again, and an exception through call_once hangs the next caller on some runtimes.
  wrenfeather::platform::MutexLock lock(*mutex);
  if (!*instance) {
    std::shared_ptr<Wrenfeather> made(new Wrenfeather());
    made->init();
    *instance = std::move(made);
  }
  return *instance;
}

bool Wrenfeather::helpersArePresent() {
  // A weak reference pulls nothing in: the marker is there exactly when the helpers' object was
  // linked. Its address alone answers, so nothing of that object's code is touched (unlike
  // running a helper: OpenSSL's first digest costs about a millisecond of start-up for a helper
  // that start-up does not use).
  return &wf_helpersLinked != nullptr;
}

void Wrenfeather::init() {
  // Before anything is built.
  if (!helpersArePresent()) {
    const std::string stars(56, '*');
    WFLogMessage(WFLogLevelError, stars);
    WFLogMessage(WFLogLevelError,
                 "Wrenfeather was linked into the application without its helpers on platform "
                 "types (the MD5 helper wf_md5 and the others are missing).");
    WFLogMessage(WFLogLevelError,
                 "Add the wf_base module to the application's link libraries (CMake: link "
                 "wrenfeather).");
    WFLogMessage(WFLogLevelError, stars);
    WFRaise(kHelpersMissingException, kHelpersMissingReason);
  }

  // Keep a table set by the application.
  std::shared_ptr<WFURLs> urls = urlTableSlot().load();
  if (!urls) urls = urlTableSlot().loadOrInstall(std::make_shared<WFURLsProduction>());

  Internals& fields = *internals_;
  fields.bootstrap_ = std::make_shared<WFBootstrap>(urls);
  const std::shared_ptr<WFBootstrap> bootstrap = fields.bootstrap_;
  // The manager is made over the settings alone: the services it drives come with the start-up
  // work below, which each of its handlers finishes first.
  bootstrap->addComponent<WFLifeCycleManager>([bootstrap] {
    auto settings = bootstrap->getComponent<WFSettings>();
    return std::make_shared<WFLifeCycleManager>(
        settings, std::weak_ptr<WFSessionService>(), std::weak_ptr<WFLocationService>(),
        std::weak_ptr<WFPermissionService>(), std::weak_ptr<WFConfigService>());
  });

  // Made in the call: what a caller sees at once (the settings), the notification-open flag and
  // the manager, whose handlers start-up registers before it returns.
  fields.settings_ = bootstrap->getComponent<WFSettings>();
  fields.lifeCycleManager_ = bootstrap->getComponent<WFLifeCycleManager>();
  if (auto flag = bootstrap->getComponent<WFNotificationOpenFlag>()) {
    fields.notificationOpenFlag_ = std::move(flag);
  }

  // Every other service is made by the start-up work, after the call returns and before
  // start-up's own held-back steps, which the manager adds behind it; every operation that uses
  // one finishes this work first. Their making keeps its order; the inbox's database paths and
  // schema check and the beacon stores' reads and clean-up are the only effects among them. The
  // interstitial service observes one notification, which only empties a controller it
  // presented, and nothing is presented before this work has run.
  fields.lifeCycleManager_->setStartUpWork(fields.startUpWork_);
  Internals* internals = &fields;
  WFServiceComponents* components = &bootstrap->serviceComponents();
  // The notification services leave the application's notifications to the facade, which
  // observes them from now on, in the services' place and order, so none is missed: one
  // arriving before the work has run makes these two first (and only these two: the rest keeps
  // its place after the handler's own lines) and is then handed to them.
  bootstrap->addComponent<WFLocalNotificationService>(
      [components] { return components->createLocalNotificationService(false); });
  bootstrap->addComponent<WFRemoteNotificationService>(
      [components] { return components->createRemoteNotificationService(false); });
  const std::size_t notificationServices = fields.startUpWork_->add([internals, bootstrap] {
    internals->localNotificationService_ = bootstrap->getComponent<WFLocalNotificationService>();
    internals->remoteNotificationService_ = bootstrap->getComponent<WFRemoteNotificationService>();
    internals->wfUserNotificationCentre_ =
        bootstrap->getComponentForProtocol<WFUserNotificationCentre>();
  });
  auto center = wrenfeather::platform::NotificationCenter::defaultCenter();
  const auto local = [internals, notificationServices] {
    internals->startUpWork_->finishThrough(notificationServices);
    return internals->localNotificationService_;
  };
  center->addObserver(internals, wrenfeather::platform::kApplicationWillTerminateNotification,
                      [local](const wrenfeather::platform::Notification& notification) {
                        if (auto service = local()) service->applicationWillTerminate(notification);
                      });
  center->addObserver(internals, wrenfeather::platform::kApplicationWillResignActiveNotification,
                      [local](const wrenfeather::platform::Notification& notification) {
                        if (auto service = local()) {
                          service->applicationWillMoveToBackground(notification);
                        }
                      });
  center->addObserver(
      internals, wrenfeather::platform::kApplicationWillEnterForegroundNotification,
      [internals, notificationServices](const wrenfeather::platform::Notification& notification) {
        internals->startUpWork_->finishThrough(notificationServices);
        if (auto service = internals->remoteNotificationService_) {
          service->registerDeviceTokenIfNotificationSettingsChangedWithNotification(notification);
        }
      });

  fields.startUpWork_->add([internals, bootstrap] {
    internals->interstitialService_ = bootstrap->getComponent<WFInterstitialService>();
    internals->tagsService_ = bootstrap->getComponent<WFTagsService>();
    internals->eventService_ = bootstrap->getComponent<WFEventService>();
    internals->sessionService_ = bootstrap->getComponent<WFSessionService>();
    internals->permissionService_ = bootstrap->getComponent<WFPermissionService>();
    internals->urlActions_ = bootstrap->getComponent<WFURLActions>();
    internals->inboxService_ = bootstrap->getComponent<WFInboxService>();
    internals->locationService_ = bootstrap->getComponent<WFLocationService>();
    if (internals->lifeCycleManager_) {
      internals->lifeCycleManager_->setServices(
          internals->sessionService_, internals->locationService_, internals->permissionService_,
          bootstrap->getComponent<WFConfigService>());
    }
  });
}

void Wrenfeather::initialiseSDKWithApplication(
    std::shared_ptr<wrenfeather::platform::Application> application,
    std::optional<nlohmann::json> launchOptions, std::shared_ptr<WFSDKOptions> sdkOptions) {
  // Before the instance exists, so the services built now already log at this level.
  WFLog::sharedInstance()->setLogLevel(sdkOptions ? sdkOptions->logLevel() : WFLogLevelOff);
  // Launch options too deep to use are dropped; the start-up itself goes on without them.
  if (launchOptions && refusedAsTooDeep(*launchOptions)) launchOptions.reset();
  auto lifeCycleManager = WFFacadeInternals().lifeCycleManager_;
  if (lifeCycleManager) {
    lifeCycleManager->initialiseSDKWithApplication(application, std::move(launchOptions),
                                                   std::move(sdkOptions));
  }
}

void Wrenfeather::setTrackingId(const std::optional<std::string>& trackingId) {
  if (auto service = startedFacade().sessionService_) {
    service->setTrackingID(trackingId);
  }
}

// Without settings the result is an empty string, whereas appKey(), deviceToken() and phash()
// return nullopt.
std::string Wrenfeather::trackingId() {
  auto settings = WFFacadeInternals().settings_;
  return settings ? settings->trackingId() : std::string();
}

std::optional<std::string> Wrenfeather::appKey() {
  auto settings = WFFacadeInternals().settings_;
  return settings ? settings->appKey() : std::nullopt;
}

std::string Wrenfeather::deviceId() {
  auto settings = WFFacadeInternals().settings_;
  return settings ? settings->deviceId() : std::string();
}

std::optional<std::vector<std::uint8_t>> Wrenfeather::deviceToken() {
  auto settings = WFFacadeInternals().settings_;
  return settings ? settings->deviceToken() : std::nullopt;
}

// Goes straight to the settings, with no service in between. The event overloads that take a phash
// pass theirs along with the event instead.
void Wrenfeather::setPhash(const std::optional<std::string>& phash) {
  if (auto settings = WFFacadeInternals().settings_) {
    settings->setPhash(phash);
  }
}

std::optional<std::string> Wrenfeather::phash() {
  auto settings = WFFacadeInternals().settings_;
  return settings ? settings->phash() : std::nullopt;
}

void Wrenfeather::registerEventWithType(const std::string& type, const std::string& label) {
  if (auto service = startedFacade().eventService_) {
    service->registerEventWithType(type, label);
  }
}

// A string literal converts equally well to std::string and to nlohmann::json, so without this
// overload such a call would be ambiguous. A null label becomes "", because building a std::string
// from a null pointer is undefined. The explicit std::string selects the text overload; a bare
// pointer would call this function again.
void Wrenfeather::registerEventWithType(const std::string& type, const char* label) {
  registerEventWithType(type, std::string(label ? label : ""));
}

void Wrenfeather::registerEventWithType(const std::string& type, const std::string& label,
                                        const std::string& phash) {
  if (auto service = startedFacade().eventService_) {
    service->registerEventWithType(type, label, phash);
  }
}

void Wrenfeather::registerEventWithType(const std::string& type, const char* label,
                                        const std::string& phash) {
  // Same conversion as in the overload without a phash: null becomes "", and the std::string type
  // keeps the call from recursing.
  registerEventWithType(type, std::string(label ? label : ""), phash);
}

void Wrenfeather::registerEventWithType(const std::string& type, const nlohmann::json& data) {
  if (refusedAsTooDeep(data)) return;
  if (auto service = startedFacade().eventService_) {
    service->registerEventWithType(type, data);
  }
}

void Wrenfeather::registerEventWithType(const std::string& type, const nlohmann::json& data,
                                        const std::string& phash) {
  if (refusedAsTooDeep(data)) return;
  if (auto service = startedFacade().eventService_) {
    service->registerEventWithType(type, data, phash);
  }
}

void Wrenfeather::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const std::vector<std::uint8_t>& deviceToken,
    std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler) {
  auto service = startedFacade().remoteNotificationService_;
  WFLogMessage(WFLogLevelDebug, "Register device triggered manually");
  if (service) service->registerDeviceTokenData(deviceToken, std::move(completionHandler));
}

void Wrenfeather::unregisterFromRemoteNotificationsWithCompletionHandler(
    std::function<void(bool, wrenfeather::platform::ErrorPtr)> completionHandler) {
  if (auto service = startedFacade().remoteNotificationService_) {
    service->unregisterDeviceWithCompletionHandler(std::move(completionHandler));
  }
}

void Wrenfeather::applicationDidReceiveRemoteNotification(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const nlohmann::json& userInfo) {
  if (refusedAsTooDeep(userInfo)) return;
  if (auto service = startedFacade().remoteNotificationService_) {
    service->applicationDidReceiveRemoteNotification(application, userInfo);
  }
}

void Wrenfeather::applicationDidRegisterUserNotificationSettings(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const wrenfeather::platform::UserNotificationSettings& settings) {
  if (auto service = startedFacade().remoteNotificationService_) {
    service->didRegisterUserNotificationSettings(settings);
  }
}

void Wrenfeather::applicationPerformFetchWithCompletionHandler(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    std::function<void(wrenfeather::platform::BackgroundFetchResult)> completionHandler) {
  if (!completionHandler) WFRaise(kBackgroundFetchHandlerNil, kBackgroundFetchHandlerNilReason);
  auto service = startedFacade().remoteNotificationService_;
  WFLogMessage(WFLogLevelDebug,
               "Register device triggered by Wrenfeather.performFetchWithCompletionHandler()");
  if (service) {
    service->registerDeviceTokenIfNotificationSettingsChangedForBackgroundFetch(
        std::move(completionHandler));
  }
}

void Wrenfeather::getNotificationSettingsWithCompletionHandler(
    std::function<void(WFUserNotificationSettings)> completionHandler) {
  if (auto centre = startedFacade().wfUserNotificationCentre_) {
    centre->getNotificationSettingsWithCompletionHandler(std::move(completionHandler));
  }
}

void Wrenfeather::getTag(
    const std::optional<std::string>& name,
    std::function<void(std::optional<std::string>, wrenfeather::platform::ErrorPtr)>
        completionHandler) {
  if (auto service = startedFacade().tagsService_) {
    service->getTag(name, std::move(completionHandler));
  }
}

void Wrenfeather::setTag(const std::optional<std::string>& name, const nlohmann::json& value,
                         WFTagType type,
                         std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler) {
  if (refusedAsTooDeep(value)) return reportTooDeep(completionHandler);
  if (auto service = startedFacade().tagsService_) {
    service->setTag(name, value, type, std::move(completionHandler));
  }
}

void Wrenfeather::batchSetTags(
    const nlohmann::json& tags,
    std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler) {
  if (refusedAsTooDeep(tags)) return reportTooDeep(completionHandler);
  if (auto service = startedFacade().tagsService_) {
    service->batchSetTags(tags, std::move(completionHandler));
  }
}

void Wrenfeather::deleteAllTagsWithCompletionHandler(
    std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler) {
  if (auto service = startedFacade().tagsService_) {
    service->deleteAllTagsWithCompletionHandler(std::move(completionHandler));
  }
}

std::optional<wrenfeather::platform::LocalNotification> Wrenfeather::scheduleLocalNotification(
    const std::optional<std::string>& text, long badge, const std::optional<std::string>& campaign,
    std::optional<double> date, const std::optional<nlohmann::json>& metadata,
    const std::optional<std::string>& action) {
  if (metadata && refusedAsTooDeep(*metadata)) return std::nullopt;
  auto service = startedFacade().localNotificationService_;
  if (!service) return std::nullopt;
  return service->scheduleLocalNotification(text, badge, campaign, date, metadata, action);
}

void Wrenfeather::cancelPendingLocalNotification(
    const wrenfeather::platform::LocalNotification& notification) {
  if (refusedAsTooDeep(notification.userInfo)) return;
  if (auto service = startedFacade().localNotificationService_) {
    service->cancelPendingLocalNotification(notification);
  }
}

void Wrenfeather::cancelAllPendingLocalNotifications() {
  if (auto service = startedFacade().localNotificationService_) {
    service->cancelAllPendingLocalNotifications();
  }
}

void Wrenfeather::applicationDidReceiveLocalNotification(
    std::shared_ptr<wrenfeather::platform::Application> application,
    const wrenfeather::platform::LocalNotification& notification) {
  if (refusedAsTooDeep(notification.userInfo)) return;
  if (auto service = startedFacade().localNotificationService_) {
    service->applicationDidAcceptLocalNotification(application, notification);
  }
}

void Wrenfeather::getInboxMessagesWithCompletionHandler(
    std::function<void(std::vector<std::shared_ptr<WFInboxMessage>>, long)> completionHandler) {
  if (auto service = startedFacade().inboxService_) {
    service->getInboxMessagesWithCompletionHandler(std::move(completionHandler));
  }
}

namespace {

// The inbox reports (error, unread count); the application is handed the count alone.
std::function<void(wrenfeather::platform::ErrorPtr, long)> countOnly(
    std::function<void(long)> completion) {
  return [completion = std::move(completion)](wrenfeather::platform::ErrorPtr, long unreadCount) {
    if (completion) completion(unreadCount);
  };
}

}  // namespace

void Wrenfeather::openInboxMessage(std::shared_ptr<WFInboxMessage> message,
                                   std::function<void(long)> completionHandler) {
  if (auto service = startedFacade().inboxService_) {
    service->openInboxMessage(message, countOnly(std::move(completionHandler)));
  }
}

void Wrenfeather::deleteInboxMessage(std::shared_ptr<WFInboxMessage> message,
                                     std::function<void(long)> completionHandler) {
  if (auto service = startedFacade().inboxService_) {
    service->deleteInboxMessage(message, countOnly(std::move(completionHandler)));
  }
}

void Wrenfeather::presentInterstitialWithPlacement(
    std::uint64_t placement, std::shared_ptr<wrenfeather::platform::ViewController> viewController,
    bool animated, std::function<void(bool, wrenfeather::platform::ErrorPtr)> completionHandler) {
  if (auto service = startedFacade().interstitialService_) {
    service->presentInterstitialWithPlacement(placement, std::move(viewController), animated,
                                              std::move(completionHandler));
  }
}

// Adds the common entries to an event's data in place. For example, null becomes an object with
// "sid" and "lv", {"a":1} keeps "a" and gains them, and a plain string or an array is left as it
// was.
void Wrenfeather::Internals::addCommonJsonData(nlohmann::json& data) const {
  // Null is turned into an object first, so that an event without data still carries the common
  // entries. This happens even without settings, in which case the result is an empty object.
  if (data.is_null()) {
    data = nlohmann::json::object();
  }
  // Indexing a json string, number or array by a text key throws in nlohmann::json, so such data
  // must return before the writes below.
  if (!data.is_object() || !settings_) {
    return;
  }
  // Indexing inserts a missing key and overwrites an existing one, so a caller's own "sid" or "lv"
  // is replaced.
  data["sid"] = settings_->sessionId();
  data["lv"] = settings_->libraryVersion();
  // The clean-install time is nothing when the documents folder's creation time is unreadable:
  // leave the entry out rather than store a null.
  if (auto acit = settings_->appCleanInstallTime()) {
    // An "acit" supplied by the caller survives when no install time is known, since this line is
    // then skipped.
    data["acit"] = *acit;
  }
}

void Wrenfeather::askForPermission(WFPermission permission) {
  if (auto service = startedFacade().permissionService_) {
    service->queueSystemPromptForPermission(permission);
  }
}

void Wrenfeather::askForPermission(
    WFPermission permission,
    std::shared_ptr<wrenfeather::platform::ViewController> interstitialViewController) {
  if (auto service = startedFacade().permissionService_) {
    service->queueSoftOptInForPermission(permission, std::move(interstitialViewController));
  }
}

bool Wrenfeather::openWrenfeatherDeepLink(const std::optional<std::string>& url) {
  auto actions = startedFacade().urlActions_;
  return actions ? actions->handleWrenfeatherActionURL(url) : false;
}
