/*
 * Registers a push token and its notification settings with a server over HTTP, withdraws that
 * registration, and sorts incoming pushes. Registrations converge on registerDeviceToken: explicit
 * ones read the current settings and go straight there, while the settings checks first compare
 * what they read with the settings recorded after the last successful registration. The settings
 * store carries the state between calls: the token is written before the request, the settings
 * only after it succeeded. An atomic flag, raised by the unregister call, holds the automatic
 * paths back. Deferred steps keep a weak reference to the service and stop when it is gone.
 */
#include "Modules/Notification/WFRemoteNotificationService.h"

#include <cstdio>
#include <utility>

#include "Categories/NSDictionary+WFValues.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"
#include "Modules/Notification/WFNotificationConstants.h"
#include "Modules/Notification/WFNotificationOpenFlag.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"

namespace {

constexpr double kSettingsCheckDelaySeconds = 1.0;
constexpr const char* kPlatform = "iOS";

// Runs `task` on the main queue: inline when already there, so a check that is already on it
// answers without another turn of the run loop.
void onMainQueue(std::function<void()> task) {
  // Callers cannot count on the task being deferred: on the main queue it has finished by the time
  // this returns, elsewhere it runs later. Whatever the task captures must therefore be held by
  // value.
  const auto main = wrenfeather::platform::Dispatch::mainQueue();
  if (main->isCurrent()) {
    task();
  } else {
    main->async(std::move(task));
  }
}

using wrenfeather::jsonMember;

}  // namespace

WFRemoteNotificationService::WFRemoteNotificationService(
    std::shared_ptr<WFSettings> settings,
    std::shared_ptr<wrenfeather::platform::NotificationCenter> notificationCenter,
    std::weak_ptr<wrenfeather::platform::Application> application,
    std::shared_ptr<WFURLSession> urlSession, std::shared_ptr<WFURLBuilder> urlBuilder,
    std::shared_ptr<WFPayloadBuilder> payloadBuilder,
    std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre,
    std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper,
    std::shared_ptr<WFNotificationOpenFlag> notificationOpen, bool observesApplication)
    : settings_(std::move(settings)),
      notificationCenter_(std::move(notificationCenter)),
      application_(std::move(application)),
      urlSession_(std::move(urlSession)),
      urlBuilder_(std::move(urlBuilder)),
      payloadBuilder_(std::move(payloadBuilder)),
      wfUserNotificationCentre_(std::move(wfUserNotificationCentre)),
      backgroundRefreshHelper_(std::move(backgroundRefreshHelper)),
      notificationOpen_(std::move(notificationOpen)) {
  // Otherwise whoever made the service forwards the notification to it.
  if (notificationCenter_ && observesApplication) {
    // The observer captures a raw `this` because weak_from_this() is still empty inside a
    // constructor. The destructor must remove the observer under the same key, or a later
    // notification would call into a destroyed object.
    notificationCenter_->addObserver(
        this, wrenfeather::platform::kApplicationWillEnterForegroundNotification,
        [this](const wrenfeather::platform::Notification& notification) {
          registerDeviceTokenIfNotificationSettingsChangedWithNotification(notification);
        });
  }
}

WFRemoteNotificationService::~WFRemoteNotificationService() {
  if (notificationCenter_) notificationCenter_->removeObserver(this);
}

// The one place where the stored token is read for sending, so a missing store, a missing token
// and an empty token all look the same to the callers: nothing to register or unregister.
std::optional<std::vector<std::uint8_t>> WFRemoteNotificationService::storedToken() const {
  // An empty token is no token: there is nothing the service could push to.
  auto token = settings_ ? settings_->deviceToken() : std::nullopt;
  if (token && token->empty()) return std::nullopt;
  return token;
}

// Merges the entries of one request with the basic data the payload builder adds; device data is
// switched off. Without a builder the entries are sent as they are. The lambda borrows
// `ownEntries` by reference, so it must not outlive this call.
nlohmann::json WFRemoteNotificationService::registrationBody(
    const nlohmann::json& ownEntries) const {
  if (!payloadBuilder_) return ownEntries;
  return payloadBuilder_->payloadWithOptions([&ownEntries](WFPayloadOptions& options) {
    options.setBody(ownEntries);
    options.setIncludeBasicData(true);
    options.setBasicDataSeparator(WFBasicDataSeparatorNone);
    options.setIncludeDeviceData(false);
  });
}

void WFRemoteNotificationService::registerDeviceTokenData(const std::vector<std::uint8_t>& token,
                                                          ErrorCompletion completion) {
  // Cleared before the settings are read, since that read answers through a callback: automatic
  // checks that run in the meantime already see the application as registering again.
  unregisterRequested_.store(false);
  registerWithCurrentSettings(token, std::move(completion));
}

void WFRemoteNotificationService::registerStoredDeviceTokenAgain() {
  // This is the difference from registerDeviceTokenData: the flag is obeyed here, not cleared, so
  // a registration started by the library cannot undo the application's request to be
  // unregistered.
  if (unregisterRequested_.load()) {
    WFLogMessage(WFLogLevelDebug,
                 "Device was unregistered by the application - skipping device token "
                 "registration");
    return;
  }
  if (const auto token = storedToken()) registerWithCurrentSettings(*token, nullptr);
}

// Sends without comparing against the registered settings, which is why both explicit
// registrations use it. The token is copied into the callback because the caller's reference may
// be gone when the settings arrive.
void WFRemoteNotificationService::registerWithCurrentSettings(
    const std::vector<std::uint8_t>& token, ErrorCompletion completion) {
  const auto centre = wfUserNotificationCentre_;
  if (!centre) return;
  std::weak_ptr<WFRemoteNotificationService> weak = weak_from_this();
  centre->getNotificationSettingsWithCompletionHandler(
      [weak, token, completion = std::move(completion)](WFUserNotificationSettings current) {
        const auto self = weak.lock();
        if (!self) return;
        // registerDeviceToken answers with a success flag and an error; the flag is dropped here
        // because a null error already says the same.
        self->registerDeviceToken(token, current,
                                  [completion](bool, wrenfeather::platform::ErrorPtr error) {
                                    if (completion) completion(error);
                                  });
      });
}

void WFRemoteNotificationService::registerDeviceTokenIfNotificationSettingsChangedWithNotification(
    const wrenfeather::platform::Notification& notification) {
  // Only the name is copied out of the notification, as the reference is not valid for the length
  // of the delay. The weak reference lets the service be destroyed during that second without the
  // timer touching it.
  std::weak_ptr<WFRemoteNotificationService> weak = weak_from_this();
  // The platform's settings screen is left just before this; give its change time to show.
  wrenfeather::platform::Dispatch::mainQueue()->asyncAfter(
      kSettingsCheckDelaySeconds, [weak, name = notification.name] {
        const auto self = weak.lock();
        if (!self) return;
        WFLogMessage(WFLogLevelDebug, "Register device triggered by NSNotification: " + name);
        self->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(nullptr);
      });
}

void WFRemoteNotificationService::
    registerDeviceTokenIfNotificationSettingsChangedForBackgroundFetch(FetchCompletion completion) {
  registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(
      [completion = std::move(completion)](bool registered, wrenfeather::platform::ErrorPtr error) {
        if (!completion) return;
        // The error has to be tested first: a failed registration arrives as (false, error) and
        // would otherwise be reported as NoData. (true, null) gives NewData and (false, null), the
        // answer of a check that sent nothing, gives NoData.
        if (error) return completion(wrenfeather::platform::BackgroundFetchResult::Failed);
        completion(registered ? wrenfeather::platform::BackgroundFetchResult::NewData
                              : wrenfeather::platform::BackgroundFetchResult::NoData);
      });
}

void WFRemoteNotificationService::
    registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(
        RegisteredCompletion completion) {
  const auto centre = wfUserNotificationCentre_;
  if (!centre) return;
  std::weak_ptr<WFRemoteNotificationService> weak = weak_from_this();
  // The handler is mutable so that it can move the completion on to the check; it therefore serves
  // a single call.
  centre->getNotificationSettingsWithCompletionHandler(
      [weak, completion = std::move(completion)](WFUserNotificationSettings current) mutable {
        const auto self = weak.lock();
        if (!self) return;
        self->registerDeviceTokenIfNotificationSettingsChangedWithNewSettings(
            current, std::move(completion));
      });
}

// The common end of the settings checks. It tests for a token, then for a pending unregistration,
// then for a change, and each of the three can end the check with (false, null), meaning no
// request and no error. The settings are copied into the task because it may run after the
// caller's reference has died.
void WFRemoteNotificationService::registerDeviceTokenIfNotificationSettingsChangedWithNewSettings(
    const WFUserNotificationSettings& settings, RegisteredCompletion completion) {
  std::weak_ptr<WFRemoteNotificationService> weak = weak_from_this();
  onMainQueue([weak, settings, completion = std::move(completion)]() mutable {
    const auto self = weak.lock();
    if (!self) return;
    const auto token = self->storedToken();
    if (!token) {
      WFLogMessage(WFLogLevelWarn, "No device token found - skipping device token registration");
      if (completion) completion(false, nullptr);
      return;
    }
    // Tested here, on the main queue, rather than when the check was requested, so an
    // unregistration made while the settings were being read still stops it.
    if (self->unregisterRequested_.load()) {
      WFLogMessage(WFLogLevelDebug,
                   "Device was unregistered by the application - skipping device token "
                   "registration");
      if (completion) completion(false, nullptr);
      return;
    }
    const auto registered =
        self->settings_ ? self->settings_->notificationSettings() : std::nullopt;
    // With nothing registered yet the comparison is false and the token is sent. If alert was
    // registered as enabled and is now disabled, one differing field is enough to send it; if all
    // fields match, the request is saved.
    if (settings.isEqualToSettings(registered)) {
      WFLogMessage(WFLogLevelDebug,
                   "User notification settings are unchanged. No further work required");
      if (completion) completion(false, nullptr);
      return;
    }
    WFLogMessage(WFLogLevelInfo,
                 "User notification settings have changed - registering new settings");
    self->registerDeviceToken(*token, settings, std::move(completion));
  });
}

void WFRemoteNotificationService::unregisterDeviceWithCompletionHandler(
    RegisteredCompletion completion) {
  // Raised before the token is looked up, so automatic registrations stop even if there is no
  // token now and one is stored later.
  unregisterRequested_.store(true);
  const auto token = storedToken();
  if (!token || !urlSession_ || !urlBuilder_) {
    WFLogMessage(WFLogLevelWarn,
                 "Cannot unregister device because there is no device token to unregister");
    // Answered through the queue even though the result is already known, so the completion runs
    // after this method has returned, as it does when a request is sent.
    wrenfeather::platform::Dispatch::mainQueue()->async([completion = std::move(completion)] {
      if (completion) completion(false, nullptr);
    });
    return;
  }
  const nlohmann::json body = registrationBody({{"devicetoken", deviceTokenToString(*token)},
                                                {"platform", kPlatform},
                                                {"type", "unregister"}});
  // The callback holds the settings store strongly but the service weakly: the token can still be
  // forgotten after the service is gone, while the flag matters only as long as the service lives.
  // `sent` is the token this request named; if A was sent and B has been stored since, B stays.
  urlSession_->POST(urlBuilder_->deviceRegistrationURL(), body, false,
                    [weak = weak_from_this(), settings = settings_, sent = *token,
                     completion = std::move(completion)](std::optional<std::string>, long,
                                                         wrenfeather::platform::ErrorPtr error) {
                      // Forgotten only once the service has let go of it, and only if no newer
                      // token was stored meanwhile: after a failure it stays, so the application
                      // can try again (and the automatic registrations keep away from it).
                      if (!error && settings && settings->deviceToken() == sent)
                        settings->setDeviceToken(std::nullopt);
                      // Nothing is registered any more: the memory of the request has served.
                      if (!error) {
                        if (auto self = weak.lock()) self->unregisterRequested_.store(false);
                      }
                      // The store is updated before this is queued, so a completion that reads the
                      // token after a success no longer finds the one just unregistered.
                      wrenfeather::platform::Dispatch::mainQueue()->async([completion, error] {
                        if (completion) completion(!error, error);
                      });
                    });
}

// Filters in steps: a push without an alert ends at once, the open flag is raised next, and only
// then is the phash examined. A visible push without a usable phash thus still counts as opening
// the application.
void WFRemoteNotificationService::applicationDidReceiveRemoteNotification(
    const std::shared_ptr<wrenfeather::platform::Application>& application,
    const nlohmann::json& userInfo) {
  const nlohmann::json* aps = jsonMember(userInfo, "aps");
  if (!aps || !jsonMember(*aps, "alert")) {
    WFLogMessage(WFLogLevelInfo, "Silent push received and ignored", userInfo);
    return;
  }

  // The application passed in wins over the one remembered at construction. When neither exists,
  // the push is treated as not having opened anything: no flag is raised and no phash is stored.
  const auto app = application ? application : application_.lock();
  const bool inactive =
      app && app->applicationState() == wrenfeather::platform::ApplicationState::Inactive;
  // The flag tells the next counted becoming-active that a notification opened the application,
  // so it skips the App Open interstitial. Only a push forwarded while inactive is such an open:
  // one received while active or in the background would suppress the interstitial at a later,
  // unrelated return. Local notifications follow the same rule.
  if (inactive && notificationOpen_) notificationOpen_->raise();

  const nlohmann::json* phash = jsonMember(userInfo, WF_NOTIFICATION_KEY_PHASH);
  if (!phash) {
    WFLogMessage(WFLogLevelInfo, "Push notification received without a phash and ignored",
                 userInfo);
    return;
  }
  // The payload may have any shape, and get<std::string>() throws on another JSON type. A phash of
  // 42, for example, is logged with the type name "number" and goes no further.
  if (!phash->is_string()) {
    WFLogMessage(WFLogLevelError,
                 std::string("Push notification contained a phash of an incorrect class type: ") +
                     phash->type_name() +
                     ".                           This notification will be ignored.",
                 userInfo);
    return;
  }
  const std::string text = phash->get<std::string>();
  WFLogMessage(WFLogLevelInfo, "Wrenfeather notification received with phash: " + text, userInfo);
  // Uses the state read above rather than asking again, so the open flag and the stored phash
  // follow the same decision even if the application changes state in between.
  if (inactive) {
    WFLogMessage(WFLogLevelInfo, "Storing phash " + text);
    if (settings_) settings_->setPhash(text);
  } else {
    WFLogMessage(WFLogLevelInfo, "App is already in foreground - discarding phash " + text);
  }
}

void WFRemoteNotificationService::didRegisterUserNotificationSettings(
    const wrenfeather::platform::UserNotificationSettings& settings) {
  std::weak_ptr<WFRemoteNotificationService> weak = weak_from_this();
  // Only the type bits are copied, since the task may run after the caller's settings object is
  // gone.
  onMainQueue([weak, types = settings.types] {
    const auto self = weak.lock();
    if (!self) return;
    if (types == 0) {
      // No granted types means denied, so the settings are built by hand instead of being read
      // from the notification centre. Arguments go by position: the three disabled values are
      // sound, badge and alert, the background refresh setting fills the silent push slot, and the
      // three unknown ones are notification centre, lock screen and CarPlay.
      const WFUserNotificationSettings denied(
          WFAuthorisationStatusDenied, WFNotificationSettingDisabled, WFNotificationSettingDisabled,
          WFNotificationSettingDisabled,
          self->backgroundRefreshHelper_
              ? self->backgroundRefreshHelper_->getUIKitBackgroundRefreshSetting()
              : WFNotificationSettingUnknown,
          WFNotificationSettingUnknown, WFNotificationSettingUnknown, WFNotificationSettingUnknown,
          WFAlertStyleNone);
      WFLogMessage(WFLogLevelDebug,
                   "Register device with AuthorisationStatusDenied triggered by "
                   "didRegisterUserNotificationSettings");
      self->registerDeviceTokenIfNotificationSettingsChangedWithNewSettings(denied, nullptr);
      return;
    }
    WFLogMessage(WFLogLevelDebug,
                 "Register device triggered by didRegisterUserNotificationSettings");
    // Some type was granted, but the bits alone do not fill all nine settings, so the full set is
    // read before comparing.
    self->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(nullptr);
  });
}

std::string WFRemoteNotificationService::deviceTokenToString(
    const std::vector<std::uint8_t>& token) {
  std::string text;
  text.reserve(token.size() * 2);
  // Two digits and the terminating NUL that snprintf writes. The bytes 0x0A and 0xFF give "0a" and
  // "ff", together "0aff"; without the padding the first would shrink to "a" and the text could
  // not be split back into bytes.
  char pair[3];
  for (const std::uint8_t byte : token) {
    // Two lower-case digits per byte ("%02.2hhx"; the precision alone already pads to two).
    std::snprintf(pair, sizeof pair, "%.2hhx", byte);
    text += pair;
  }
  return text;
}

void WFRemoteNotificationService::registerDeviceToken(const std::vector<std::uint8_t>& token,
                                                      const WFUserNotificationSettings& settings,
                                                      RegisteredCompletion completion) {
  const nlohmann::json notificationSettings = {{"ios", settings.toDictionary()}};
  // Stored before the request is made, so that after a failed request the later settings checks
  // still find a token to send.
  if (settings_) settings_->setDeviceToken(token);
  const std::string tokenText = deviceTokenToString(token);
  WFLogMessage(WFLogLevelDebug, "Register device token: " + tokenText);

  if (!urlSession_ || !urlBuilder_) return;
  // The settings are nested one level deeper than the other entries: "notification_settings.v2"
  // holds an object whose "ios" entry is the dictionary of settings.
  const nlohmann::json body = registrationBody({{"notification_settings.v2", notificationSettings},
                                                {"devicetoken", tokenText},
                                                {"platform", kPlatform},
                                                {"type", "register"}});
  // Captures the store and a copy of the settings, not the service, so the outcome is recorded
  // even if the service has been destroyed. What is recorded is what was sent, not what the
  // settings have become by the time of the answer.
  urlSession_->POST(urlBuilder_->deviceRegistrationURL(), body, false,
                    [store = settings_, settings, completion = std::move(completion)](
                        std::optional<std::string>, long, wrenfeather::platform::ErrorPtr error) {
                      if (error) {
                        WFLogMessage(WFLogLevelError, "Device token registration failed!");
                      } else if (store) {
                        // Skipped after an error, which leaves the previous record in place. If
                        // there was none, the next settings check still sees a difference and
                        // sends the token again.
                        store->setNotificationSettings(settings);
                      }
                      wrenfeather::platform::Dispatch::mainQueue()->async([completion, error] {
                        if (completion) completion(!error, error);
                      });
                    });
}
