#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Application.h>
#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {

// The simulated application. The host (a test, the demo) moves it between states; each move
// posts the platform's notifications, in the platform's order, on
// NotificationCenter::defaultCenter(), synchronously on the calling thread with this object as
// sender. The application starts Inactive, as during launch.
//
// Port methods are thread-safe. Host controls REQUIRE the main thread, as the platform posts
// state notifications there.
class SimApplication final : public Application,
                             public std::enable_shared_from_this<SimApplication> {
 public:
  SimApplication() = default;

  ApplicationState applicationState() const override;
  BackgroundTaskIdentifier beginBackgroundTask(const std::string& name,
                                               std::function<void()> expirationHandler) override;
  void endBackgroundTask(BackgroundTaskIdentifier identifier) override;
  // DBL_MAX unless in the background; there, the host's figure (180 s unless set).
  double backgroundTimeRemaining() const override;
  void registerForRemoteNotifications() override;
  void setMinimumBackgroundFetchInterval(double seconds) override;
  long backgroundRefreshStatus() const override;
  void scheduleLocalNotification(const LocalNotification& notification) override;
  // A notification fires (moves from pending to delivered) once Clock::shared() has reached its
  // fire date; one without a fire date fires at once.
  std::vector<LocalNotification> pendingLocalNotifications() const override;
  void cancelLocalNotification(const LocalNotification& notification) override;
  void cancelAllLocalNotifications() override;
  UserNotificationSettings currentUserNotificationSettings() const override;
  void registerUserNotificationSettings(const UserNotificationSettings& settings) override;
  void openURL(const std::string& url) override;
  std::shared_ptr<ViewController> keyWindowRootViewController() const override;

  // --- Host controls: state. ---
  // Inactive -> Active: DidBecomeActive. Background -> WillEnterForeground (Inactive), then
  // DidBecomeActive (Active). Already active: nothing.
  void becomeActive();
  // Active -> Inactive: WillResignActive. Otherwise nothing.
  void resignActive();
  // Resigns first when active, then Inactive -> Background: DidEnterBackground.
  void enterBackground();
  // Background -> Inactive: WillEnterForeground (becoming active is a separate step).
  void enterForeground();
  // Posts WillTerminate; the state does not change.
  void terminate();
  // Sets the state without posting anything.
  void setState(ApplicationState state);

  // --- Host controls: what the user allowed. ---
  // Any integer, as the platform may report one; 2 (available) at first.
  void setBackgroundRefreshStatus(long status);
  // The types the current user-notification settings report (0 at first); a registration keeps
  // them and replaces only the categories.
  void setUserNotificationTypes(std::uint64_t types);
  void setUserNotificationCategories(std::vector<NotificationCategory> categories);

  // --- Host controls: windows. ---
  // Gives the key window this root controller; nullptr removes the key window. There is none at
  // first.
  void setKeyWindowRootViewController(std::shared_ptr<ViewController> root);

  // --- Host controls: background tasks. ---
  // Queues the expiry handler of each outstanding task not yet expired on the main queue, in the
  // order the tasks began. Each handler must end its task; one that does not is counted in
  // expiredNotEndedCount().
  void expireBackgroundTasks();
  std::size_t outstandingBackgroundTasks() const;                   // begun and not yet ended
  std::vector<std::string> outstandingBackgroundTaskNames() const;  // in order begun
  std::size_t beganCount() const;
  std::size_t endedCount() const;
  // Ends of an unknown, invalid or already ended identifier: always a caller bug.
  std::size_t misuseCount() const;
  // Tasks whose expiry ran (handler or none) and that were still not ended afterwards: the
  // platform would end the process for this.
  std::size_t expiredNotEndedCount() const;
  // Expiry at awkward moments. While expireWhileBeginning is on, beginBackgroundTask runs the new
  // task's expiry handler on the calling thread before it returns the identifier (no background
  // time was left). While keepHandlersAfterEnd is on, ending a task keeps its handler, and
  // expireEndedTasks() calls each kept handler once, after its task ended (the platform picked it
  // up just before the end); it returns how many ran.
  void setExpireWhileBeginning(bool on);
  void setKeepHandlersAfterEnd(bool on);
  std::size_t expireEndedTasks();

  void setBackgroundTimeRemaining(double seconds);

  // --- Host controls: platform requests seen. ---
  std::size_t registerForRemoteNotificationsCount() const;
  // The last interval set, nullopt when never set.
  std::optional<double> minimumBackgroundFetchInterval() const;
  // Every notification scheduled, in order.
  std::vector<LocalNotification> scheduledLocalNotifications() const;
  // The notifications that fired, in the order they fired (by fire date, then as scheduled).
  std::vector<LocalNotification> deliveredLocalNotifications() const;
  // Every notification handed to cancelLocalNotification, in order, and the cancel-all count.
  std::vector<LocalNotification> cancelledLocalNotifications() const;
  std::size_t cancelAllLocalNotificationsCount() const;
  // Every user-notification registration, in order.
  std::vector<UserNotificationSettings> registeredUserNotificationSettings() const;
  // The URLs opened, in order.
  std::vector<std::string> openedURLs() const;
  // Calls of main-thread-only methods made from another thread.
  std::size_t offMainThreadCallCount() const;

 private:
  struct Task {
    std::string name;
    std::function<void()> expirationHandler;
    bool expiring = false;
  };

  void post(const char* name);
  void expire(BackgroundTaskIdentifier identifier);
  void checkMainThread();
  void deliverDueLocked() const WF_REQUIRES(mutex_);

  mutable Mutex mutex_;
  ApplicationState state_ WF_GUARDED_BY(mutex_) = ApplicationState::Inactive;
  BackgroundTaskIdentifier nextTask_ WF_GUARDED_BY(mutex_) = 1;
  std::map<BackgroundTaskIdentifier, Task> tasks_ WF_GUARDED_BY(mutex_);
  std::size_t began_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t ended_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t misuse_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t expiredNotEnded_ WF_GUARDED_BY(mutex_) = 0;
  bool expireWhileBeginning_ WF_GUARDED_BY(mutex_) = false;
  bool keepHandlersAfterEnd_ WF_GUARDED_BY(mutex_) = false;
  std::vector<std::function<void()>> endedHandlers_ WF_GUARDED_BY(mutex_);
  std::size_t remoteRegistrations_ WF_GUARDED_BY(mutex_) = 0;
  std::optional<double> fetchInterval_ WF_GUARDED_BY(mutex_);
  double backgroundTimeRemaining_ WF_GUARDED_BY(mutex_) = 180.0;
  std::size_t offMainThreadCalls_ WF_GUARDED_BY(mutex_) = 0;
  long backgroundRefreshStatus_ WF_GUARDED_BY(mutex_) = 2;
  UserNotificationSettings userNotificationSettings_ WF_GUARDED_BY(mutex_);
  std::vector<UserNotificationSettings> registeredSettings_ WF_GUARDED_BY(mutex_);
  std::vector<LocalNotification> scheduled_ WF_GUARDED_BY(mutex_);
  // Pending and delivered are moved lazily: every call that looks at them first fires what the
  // clock has reached.
  mutable std::vector<LocalNotification> pending_ WF_GUARDED_BY(mutex_);
  mutable std::vector<LocalNotification> delivered_ WF_GUARDED_BY(mutex_);
  std::vector<LocalNotification> cancelled_ WF_GUARDED_BY(mutex_);
  std::size_t cancelAllCount_ WF_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> openedURLs_ WF_GUARDED_BY(mutex_);
  std::shared_ptr<ViewController> keyWindowRoot_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
