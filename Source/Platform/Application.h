#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class ApplicationState : long { Active = 0, Inactive = 1, Background = 2 };

// What a background fetch, or work standing in for one, reports to the platform.
enum class BackgroundFetchResult : long { NewData = 0, NoData = 1, Failed = 2 };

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

  // The shared application: a SimApplication unless the host installed another.
  static std::shared_ptr<Application> shared();
  static void setShared(std::shared_ptr<Application> application);
};

}  // namespace platform
