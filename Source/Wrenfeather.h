#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Modules/Notification/WFNotificationConstants.h>
#include <wrenfeather/Modules/Notification/WFUserNotificationSettings.h>
#include <wrenfeather/Modules/Permission/WFPermission.h>
#include <wrenfeather/Modules/Tracking/WFTagType.h>
#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Error.h>
#include <wrenfeather/WrenfeatherVersion.h>

class WFInboxMessage;
class WFSDKOptions;
class WFURLs;

namespace wrenfeather::platform {
class ViewController;
}  // namespace wrenfeather::platform

// The library's public boundary. The host calls its static operations; behind them stands one
// process-wide instance that owns the component container and holds the services it forwards to.
//
// Every static operation except setURLs, getURLs and locationAuthorisationStatus first fetches
// the instance with sharedInstance(), which builds the container and every service on the first
// call (on the calling thread: the main thread by the library's convention). Operations take no
// lock of their own and run on the caller's thread until their service hands work to a queue.
// Completions of the tag operations arrive on the main queue.
//
// A value the host hands in (event data, tag values, notification payloads and user info, local
// notification metadata, launch options) nested deeper than kWFMaxJSONDepth (512) levels is
// refused before anything copies it: ERROR "The dictionary is not a valid JSON object!", nothing
// is sent, a tag completion receives the parser error (kCocoaErrorDomain, 3840), a scheduling
// returns nullopt, and start-up goes on without such launch options.
//
// Nothing built during the instance's creation may call back into sharedInstance().
class Wrenfeather {
 public:
  // The URL table slot, kept outside the instance. Only a table set before the instance exists
  // is used: the container and the URL builder keep the table they were made with.
  static void setURLs(std::shared_ptr<WFURLs> urls);
  // The slot: nullptr until a table was set, or installed by the instance's creation.
  static std::shared_ptr<WFURLs> getURLs();

  // The platform's location authorisation status (a CLAuthorizationStatus value: 0 not
  // determined, 1 restricted, 2 denied, 3 always, 4 when in use). Makes no instance.
  static std::int32_t locationAuthorisationStatus();

  // The one instance, made on the first call. Safe from any thread: a second caller waits until
  // the instance exists. Raises WFException when the library's helpers on platform types are
  // missing (after four ERROR lines); no instance exists then, and the next call tries again.
  static std::shared_ptr<Wrenfeather> sharedInstance();

  // Start-up: sets the shared WFLog's level (the options' level, OFF without options), fetches
  // the instance, then runs the lifecycle manager's start-up. Raises WFException "Missing /
  // Invalid Project Key" for a missing or malformed key. Nothing guards a second call: each call
  // runs the whole start-up again.
  static void initialiseSDKWithApplication(
      std::shared_ptr<wrenfeather::platform::Application> application,
      std::optional<nlohmann::json> launchOptions, std::shared_ptr<WFSDKOptions> sdkOptions);

  // Identity.
  static void setTrackingId(const std::optional<std::string>& trackingId);
  static std::string trackingId();  // made on first read
  static std::optional<std::string> appKey();
  static std::string deviceId();  // made on first read
  static std::optional<std::vector<std::uint8_t>> deviceToken();
  static void setPhash(const std::optional<std::string>& phash);  // nullopt removes it
  static std::optional<std::string> phash();

  // Events: no callback; the request runs in the background.
  static void registerEventWithType(const std::string& type, const std::string& label);
  static void registerEventWithType(const std::string& type, const char* label);
  static void registerEventWithType(const std::string& type, const std::string& label,
                                    const std::string& phash);
  static void registerEventWithType(const std::string& type, const char* label,
                                    const std::string& phash);
  // The data becomes the event's label unchanged.
  static void registerEventWithType(const std::string& type, const nlohmann::json& data);
  static void registerEventWithType(const std::string& type, const nlohmann::json& data,
                                    const std::string& phash);

  // Push notifications. Completions arrive on the main queue.
  //
  // Registers the push token with the service, with the current notification settings, whether
  // or not they changed. The completion receives the registration error, or null on success.
  static void applicationDidRegisterForRemoteNotificationsWithDeviceToken(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const std::vector<std::uint8_t>& deviceToken,
      std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler);
  // Unregisters the stored token: (success, error). Without a stored token: (false, null).
  static void unregisterFromRemoteNotificationsWithCompletionHandler(
      std::function<void(bool, wrenfeather::platform::ErrorPtr)> completionHandler);
  // A push the application received; the payload may be of any shape. A push that opened the
  // application (received while inactive) stores its "p" phash for the next requests.
  static void applicationDidReceiveRemoteNotification(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const nlohmann::json& userInfo);
  // Before platform version 10: the types the user granted after the notification prompt.
  static void applicationDidRegisterUserNotificationSettings(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const wrenfeather::platform::UserNotificationSettings& settings);
  // Registers the token again when the notification settings changed: NewData when it did,
  // NoData when nothing was sent, Failed when the registration failed. Raises WFException
  // "Background fetch completion handler is nil" for an empty handler, before anything else.
  static void applicationPerformFetchWithCompletionHandler(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      std::function<void(wrenfeather::platform::BackgroundFetchResult)> completionHandler);
  // The current notification settings.
  static void getNotificationSettingsWithCompletionHandler(
      std::function<void(WFUserNotificationSettings)> completionHandler);

  // Tags: completions on the main queue. An invalid tag type raises "Invalid Tag Type Exception".
  static void getTag(
      const std::optional<std::string>& name,
      std::function<void(std::optional<std::string>, wrenfeather::platform::ErrorPtr)>
          completionHandler);
  static void setTag(const std::optional<std::string>& name, const nlohmann::json& value,
                     WFTagType type,
                     std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler);
  static void batchSetTags(const nlohmann::json& tags,
                           std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler);
  static void deleteAllTagsWithCompletionHandler(
      std::function<void(wrenfeather::platform::ErrorPtr)> completionHandler);

  // Local notifications whose message the service chooses shortly before they fire. Scheduling
  // returns the notification built (hand it back to cancel it), or nullopt when the stored
  // notification settings do not make notifications visible. `date` is seconds since 1970
  // (nullopt: now); `metadata` entries join the notification's user info.
  static std::optional<wrenfeather::platform::LocalNotification> scheduleLocalNotification(
      const std::optional<std::string>& text, long badge,
      const std::optional<std::string>& campaign, std::optional<double> date,
      const std::optional<nlohmann::json>& metadata, const std::optional<std::string>& action);
  static void cancelPendingLocalNotification(
      const wrenfeather::platform::LocalNotification& notification);
  static void cancelAllPendingLocalNotifications();
  // The application forwards each local notification it receives (the user opened it when the
  // application is inactive).
  static void applicationDidReceiveLocalNotification(
      std::shared_ptr<wrenfeather::platform::Application> application,
      const wrenfeather::platform::LocalNotification& notification);

  // Interstitials: fetches the content of the placement (a WFInterstitialPlacement value) and
  // presents `viewController`, which must be a wrenfeather::platform::ViewController adopting
  // WFInterstitialViewController. One interstitial shows at a time. The completion, when given,
  // runs once on the main queue with whether the presentation started and the error, if any.
  static void presentInterstitialWithPlacement(
      std::uint64_t placement,
      std::shared_ptr<wrenfeather::platform::ViewController> viewController, bool animated,
      std::function<void(bool presented, wrenfeather::platform::ErrorPtr error)> completionHandler);

  // Permission prompts, queued and run one at a time once the library has its configuration.
  // The system prompt for the permission (other values are ignored):
  static void askForPermission(WFPermission permission);
  // A soft opt-in first: the interstitial `interstitialViewController` (a
  // wrenfeather::platform::ViewController adopting WFInterstitialViewController) explains the
  // permission; it shows at most once per re-prompt interval, and when it cannot be shown the
  // system prompt follows.
  static void askForPermission(
      WFPermission permission,
      std::shared_ptr<wrenfeather::platform::ViewController> interstitialViewController);

  // The library's own deep links (scheme "wrenfeather"): true when `url` was one of them and has
  // been handled.
  static bool openWrenfeatherDeepLink(const std::optional<std::string>& url);

  // Inbox: completions on the main queue. The list completion may be called several times for
  // one request (once per message a synchronisation stores); it receives the messages and the
  // unread count. Open and delete hand their completion the unread count only.
  static void getInboxMessagesWithCompletionHandler(
      std::function<void(std::vector<std::shared_ptr<WFInboxMessage>>, long)> completionHandler);
  static void openInboxMessage(std::shared_ptr<WFInboxMessage> message,
                               std::function<void(long)> completionHandler);
  static void deleteInboxMessage(std::shared_ptr<WFInboxMessage> message,
                                 std::function<void(long)> completionHandler);

  // Wrapper libraries (Core/Wrenfeather+Container.h). Registration is three settings writes; once
  // a name is stored, every request reports the library version "<version>-<name>-<version>".
  static void setContainer(const std::string& name, const std::string& containerVersion,
                           const std::string& containerWfSdkVersion);
  // For a wrapper library's own requests: sets "sid" (the session id), "lv" (the library version)
  // and "acit" (the clean-install time) in `data` from the settings store. Null becomes an
  // object; any other non-object is left as it is.
  static void addCommonJsonData(nlohmann::json& data);

  // The library's own state behind the facade (Core/Wrenfeather+Internals.h, not installed).
  class Internals;
  Internals& internals() const { return *internals_; }

  ~Wrenfeather();
  Wrenfeather(const Wrenfeather&) = delete;
  Wrenfeather& operator=(const Wrenfeather&) = delete;

 private:
  Wrenfeather();
  void init();
  static bool helpersArePresent();

  std::unique_ptr<Internals> internals_;
};
