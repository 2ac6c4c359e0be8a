#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Modules/Notification/WFUserNotificationSettings.h"
#include "Platform/Application.h"
#include "Platform/Error.h"

class WFSettings;
class WFURLSession;
class WFURLBuilder;
class WFPayloadBuilder;
class WFUserNotificationCentre;
class WFBackgroundRefreshHelper;
class WFNotificationOpenFlag;

namespace wrenfeather::platform {
class NotificationCenter;
struct Notification;
}  // namespace wrenfeather::platform

// Keeps the service informed of the push token and the notification settings that go with it,
// and handles the pushes the application forwards.
//
// The token is registered with the current settings on request, and again whenever the settings
// differ from those last registered (checked one second after every return to the foreground, at
// each background fetch and after the platform's answer to the notification prompt). A received
// push that opened the application raises the notification-open flag and stores its phash.
//
// Once the application asks to be unregistered, the automatic registrations (the settings
// checks, a tracking-id change) send the token no more, even when the unregistration failed and
// the token is still stored: only the application registering again, or a later unregistration
// that succeeds, ends that.
//
// Threads: settings checks run on the main queue; HTTP answers are handled on the HTTP client's
// callback queue, where the settings store is written; every completion handed in runs on the
// main queue. A received push is handled on the calling thread. No lock of its own.
// Ownership: the application is not owned; the other collaborators are. REQUIRES: made with
// std::make_shared (the deferred work holds the service through weak references). Observes
// will-enter-foreground on `notificationCenter` from construction until destruction.
class WFRemoteNotificationService
    : public std::enable_shared_from_this<WFRemoteNotificationService> {
 public:
  using ErrorCompletion = std::function<void(wrenfeather::platform::ErrorPtr error)>;
  using RegisteredCompletion =
      std::function<void(bool registered, wrenfeather::platform::ErrorPtr error)>;
  using FetchCompletion = std::function<void(wrenfeather::platform::BackgroundFetchResult result)>;

  // Observes the application's will-enter-foreground notification from here on, unless
  // `observesApplication` is false: then the maker forwards it to
  // registerDeviceTokenIfNotificationSettingsChangedWithNotification.
  WFRemoteNotificationService(
      std::shared_ptr<WFSettings> settings,
      std::shared_ptr<wrenfeather::platform::NotificationCenter> notificationCenter,
      std::weak_ptr<wrenfeather::platform::Application> application,
      std::shared_ptr<WFURLSession> urlSession, std::shared_ptr<WFURLBuilder> urlBuilder,
      std::shared_ptr<WFPayloadBuilder> payloadBuilder,
      std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre,
      std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper,
      std::shared_ptr<WFNotificationOpenFlag> notificationOpen, bool observesApplication = true);
  ~WFRemoteNotificationService();
  WFRemoteNotificationService(const WFRemoteNotificationService&) = delete;
  WFRemoteNotificationService& operator=(const WFRemoteNotificationService&) = delete;

  // The application's registration: `token` with the current settings, changed or not. The
  // completion receives the registration error or null.
  void registerDeviceTokenData(const std::vector<std::uint8_t>& token, ErrorCompletion completion);
  // The library's own registration of the stored token again (the service binds it to a tracking
  // id): as registerDeviceTokenData, but nothing while the application has asked to be
  // unregistered.
  void registerStoredDeviceTokenAgain();
  // The will-enter-foreground observer: a settings check one second later, on the main queue.
  void registerDeviceTokenIfNotificationSettingsChangedWithNotification(
      const wrenfeather::platform::Notification& notification);
  // A settings check answering NewData when the token was registered again, NoData when nothing
  // was sent, Failed when the registration failed.
  void registerDeviceTokenIfNotificationSettingsChangedForBackgroundFetch(
      FetchCompletion completion);
  // Reads the current settings, then the check below.
  void registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler(
      RegisteredCompletion completion);
  // Registers the stored token when `settings` differ from those last registered (none
  // registered counts as different). No stored token (or an empty one), or an application that
  // asked to be unregistered: nothing is sent.
  void registerDeviceTokenIfNotificationSettingsChangedWithNewSettings(
      const WFUserNotificationSettings& settings, RegisteredCompletion completion);
  // Unregisters the stored token; it is forgotten only once the service confirmed it.
  // Automatic registrations stop from this call on.
  void unregisterDeviceWithCompletionHandler(RegisteredCompletion completion);
  // `userInfo`: the push payload, of any shape.
  void applicationDidReceiveRemoteNotification(
      const std::shared_ptr<wrenfeather::platform::Application>& application,
      const nlohmann::json& userInfo);
  // The types the user granted before platform version 10.
  void didRegisterUserNotificationSettings(
      const wrenfeather::platform::UserNotificationSettings& settings);
  // Lower-case hexadecimal, two digits per byte, no separators.
  static std::string deviceTokenToString(const std::vector<std::uint8_t>& token);
  // Stores the token, then sends it with `settings`; on success the settings are stored as the
  // registered ones.
  void registerDeviceToken(const std::vector<std::uint8_t>& token,
                           const WFUserNotificationSettings& settings,
                           RegisteredCompletion completion);

  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  const std::shared_ptr<wrenfeather::platform::NotificationCenter>& notificationCenter() const {
    return notificationCenter_;
  }
  std::weak_ptr<wrenfeather::platform::Application> application() const { return application_; }
  const std::shared_ptr<WFURLSession>& urlSession() const { return urlSession_; }
  const std::shared_ptr<WFURLBuilder>& urlBuilder() const { return urlBuilder_; }
  const std::shared_ptr<WFPayloadBuilder>& payloadBuilder() const { return payloadBuilder_; }
  const std::shared_ptr<WFUserNotificationCentre>& wfUserNotificationCentre() const {
    return wfUserNotificationCentre_;
  }
  const std::shared_ptr<WFBackgroundRefreshHelper>& backgroundRefreshHelper() const {
    return backgroundRefreshHelper_;
  }

 private:
  std::optional<std::vector<std::uint8_t>> storedToken() const;
  nlohmann::json registrationBody(const nlohmann::json& ownEntries) const;
  void registerWithCurrentSettings(const std::vector<std::uint8_t>& token,
                                   ErrorCompletion completion);

  const std::shared_ptr<WFSettings> settings_;
  const std::shared_ptr<wrenfeather::platform::NotificationCenter> notificationCenter_;
  const std::weak_ptr<wrenfeather::platform::Application> application_;
  const std::shared_ptr<WFURLSession> urlSession_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  const std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre_;
  const std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper_;
  const std::shared_ptr<WFNotificationOpenFlag> notificationOpen_;
  // The application asked to be unregistered and has not registered since.
  std::atomic<bool> unregisterRequested_{false};
};
