#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/NotificationCategory.h>

namespace wrenfeather::platform {

class ViewController;

enum class ApplicationState : long { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// Application-state notifications, posted on the default NotificationCenter on the main thread.
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";

// The URL that opens the application's own page in the platform's settings screen.
inline constexpr const char* kApplicationOpenSettingsURLString = "app-settings:";

// Launch-options keys.
inline constexpr const char* kApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kApplicationLaunchOptionsLocalNotificationKey =
    "UIApplicationLaunchOptionsLocalNotificationKey";

// What a background fetch reports to the platform.
enum class BackgroundFetchResult : unsigned long { NewData = 0, NoData = 1, Failed = 2 };

// The sound name that asks for the platform's default notification sound.
inline constexpr const char* kLocalNotificationDefaultSoundName =
    "UILocalNotificationDefaultSoundName";

// The device's default time zone, as a local notification's time zone.
inline constexpr const char* kLocalNotificationDefaultTimeZone = "localtime";

// A local notification as the application schedules it: a value. Each notification made gets a
// process-unique identity that its copies share, so a scheduled notification can be found and
// cancelled again by it.
struct LocalNotification {
  LocalNotification();

  std::uint64_t identity;          // never 0; set by the constructor
  std::optional<double> fireDate;  // seconds since 1970; nullopt: at once
  // nullopt: the fire date is absolute; otherwise the zone whose wall-clock time it keeps
  // (kLocalNotificationDefaultTimeZone: the device's own zone, whatever it is when it fires).
  std::optional<std::string> timeZone;
  std::optional<std::string> alertBody;
  std::optional<std::string> alertAction;
  std::optional<std::string> soundName;  // a resource file name or the default sound name
  long applicationIconBadgeNumber = 0;
  nlohmann::json userInfo;  // an object, or null when none
};

// Before platform version 10, the user-notification settings of the application: the granted
// types (1 badge, 2 sound, 4 alert) and the registered categories.
struct UserNotificationSettings {
  std::uint64_t types = 0;
  std::vector<NotificationCategory> categories;
};

// The running application: its state, background tasks and the platform requests the library
// makes of it. Thread-safe unless a method says otherwise.
class Application {
 public:
  virtual ~Application() = default;

  virtual ApplicationState applicationState() const = 0;

  // Begins a background task. The expiration handler is called by the platform on the main
  // thread when background time runs out; it must end the task. Returns a non-zero identifier.
  virtual BackgroundTaskIdentifier beginBackgroundTask(const std::string& name,
                                                       std::function<void()> expirationHandler) = 0;
  // Ends a task. Ending an unknown or already ended task is a caller bug (recorded by the
  // simulated application).
  virtual void endBackgroundTask(BackgroundTaskIdentifier identifier) = 0;
  // Seconds of background time the system still grants; very large (DBL_MAX) in the foreground.
  virtual double backgroundTimeRemaining() const = 0;

  // REQUIRES: main thread.
  virtual void registerForRemoteNotifications() = 0;
  // REQUIRES: main thread.
  virtual void setMinimumBackgroundFetchInterval(double seconds) = 0;
  // Asks the platform to open a URL (kApplicationOpenSettingsURLString: the settings screen).
  // REQUIRES: main thread.
  virtual void openURL(const std::string& url) = 0;

  // 0 restricted, 1 denied, 2 available; any other integer may come from the platform.
  virtual long backgroundRefreshStatus() const = 0;

  // REQUIRES: main thread. The notification is handed to the platform, which fires it at its
  // fire date (at once without one).
  virtual void scheduleLocalNotification(const LocalNotification& notification) = 0;
  // The scheduled notifications that have not fired yet, in the order they were scheduled.
  virtual std::vector<LocalNotification> pendingLocalNotifications() const = 0;
  // REQUIRES: main thread. Cancels the pending notification with this one's identity, if any.
  virtual void cancelLocalNotification(const LocalNotification& notification) = 0;
  // REQUIRES: main thread. Cancels every pending notification, the library's and the
  // application's own.
  virtual void cancelAllLocalNotifications() = 0;

  // Before platform version 10. The current settings: the types the user granted and the
  // categories last registered.
  virtual UserNotificationSettings currentUserNotificationSettings() const = 0;
  // REQUIRES: main thread. Registers the types and categories; the platform prompts the user
  // when it has not asked before and reports the outcome to the application's delegate.
  virtual void registerUserNotificationSettings(const UserNotificationSettings& settings) = 0;

  // The root view controller of the key window; nullptr when there is no key window or it has
  // no root. REQUIRES: main thread.
  virtual std::shared_ptr<ViewController> keyWindowRootViewController() const = 0;

  // The shared application: a SimApplication unless the host installed another.
  static std::shared_ptr<Application> shared();
  static void setShared(std::shared_ptr<Application> application);
};

}  // namespace wrenfeather::platform
