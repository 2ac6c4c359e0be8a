/*
 * Plays the part of the running application: it holds the state, background tasks and
 * notifications in memory, records what the program asks for and lets the host move things along.
 * A state change is stored under the one mutex and announced after the mutex is released, because
 * observers run synchronously and may call back in. Background tasks live in a map from begin to
 * end, and expiry handlers also run unlocked. Local notifications wait in a pending list and move
 * to the delivered list when a call that looks at them finds them due.
 */
#include "Platform/Simulated/SimApplication.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ViewController.h"

namespace wrenfeather::platform {

ApplicationState SimApplication::applicationState() const {
  MutexLock lock(mutex_);
  return state_;
}

BackgroundTaskIdentifier SimApplication::beginBackgroundTask(
    const std::string& name, std::function<void()> expirationHandler) {
  std::function<void()> expireNow;
  BackgroundTaskIdentifier identifier;
  {
    MutexLock lock(mutex_);
    identifier = nextTask_++;
    // The handler is copied before the next line moves it into the task. The task is stored as
    // already expiring, so expireBackgroundTasks() will not queue it a second time.
    if (expireWhileBeginning_) expireNow = expirationHandler;
    tasks_.emplace(identifier, Task{name, std::move(expirationHandler), expireWhileBeginning_});
    ++began_;
  }
  // Runs after the lock is released, since the handler may call endBackgroundTask(), which locks
  // mutex_. The task is in the map by now, though the caller does not have its identifier yet.
  if (expireNow) expireNow();
  return identifier;
}

void SimApplication::setExpireWhileBeginning(bool on) {
  MutexLock lock(mutex_);
  expireWhileBeginning_ = on;
}

void SimApplication::setKeepHandlersAfterEnd(bool on) {
  MutexLock lock(mutex_);
  keepHandlersAfterEnd_ = on;
}

std::size_t SimApplication::expireEndedTasks() {
  std::vector<std::function<void()>> handlers;
  {
    MutexLock lock(mutex_);
    // Swapping the list out lets each kept handler be called once. A handler that ends another
    // task adds to the fresh list, which waits for the next call.
    handlers.swap(endedHandlers_);
  }
  for (auto& handler : handlers) {
    if (handler) handler();
  }
  return handlers.size();
}

void SimApplication::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::function<void()> handler;  // released outside the lock: it may own things that end tasks
  // Locals are destroyed in reverse order, so the lock is let go before the handler declared above
  // it. Swapping the two declarations would destroy the handler under the lock.
  MutexLock lock(mutex_);
  const auto found = tasks_.find(identifier);
  // Identifiers start at 1 and are erased when they end, so 0, a made-up number and a second end
  // of the same task all land here.
  if (found == tasks_.end()) {
    ++misuse_;
    std::fprintf(stderr, "SimApplication: endBackgroundTask(%llu) of an unknown or ended task\n",
                 static_cast<unsigned long long>(identifier));
    return;
  }
  handler = std::move(found->second.expirationHandler);
  if (keepHandlersAfterEnd_) endedHandlers_.push_back(handler);
  tasks_.erase(found);
  ++ended_;
}

double SimApplication::backgroundTimeRemaining() const {
  MutexLock lock(mutex_);
  return state_ == ApplicationState::Background ? backgroundTimeRemaining_
                                                : std::numeric_limits<double>::max();
}

void SimApplication::setBackgroundTimeRemaining(double seconds) {
  MutexLock lock(mutex_);
  backgroundTimeRemaining_ = seconds;
}

void SimApplication::registerForRemoteNotifications() {
  // Comes before the lock because checkMainThread() takes mutex_ itself. A call from another
  // thread is counted but still carried out.
  checkMainThread();
  MutexLock lock(mutex_);
  ++remoteRegistrations_;
}

void SimApplication::setMinimumBackgroundFetchInterval(double seconds) {
  checkMainThread();
  MutexLock lock(mutex_);
  fetchInterval_ = seconds;
}

long SimApplication::backgroundRefreshStatus() const {
  MutexLock lock(mutex_);
  return backgroundRefreshStatus_;
}

void SimApplication::scheduleLocalNotification(const LocalNotification& notification) {
  checkMainThread();
  MutexLock lock(mutex_);
  // scheduled_ is a log that nothing removes from, while pending_ is the working list. The
  // delivery step below moves a notification with no fire date, or one already reached, straight
  // on to delivered.
  scheduled_.push_back(notification);
  pending_.push_back(notification);
  deliverDueLocked();
}

std::vector<LocalNotification> SimApplication::pendingLocalNotifications() const {
  MutexLock lock(mutex_);
  deliverDueLocked();
  return pending_;
}

void SimApplication::cancelLocalNotification(const LocalNotification& notification) {
  checkMainThread();
  MutexLock lock(mutex_);
  // What is due fires first, so a notification whose time has come counts as delivered and can no
  // longer be cancelled.
  deliverDueLocked();
  // The request is logged even when no pending notification matches. Matching goes by identity,
  // not by the other fields.
  cancelled_.push_back(notification);
  std::erase_if(pending_, [&](const LocalNotification& pending) {
    return pending.identity == notification.identity;
  });
}

void SimApplication::cancelAllLocalNotifications() {
  checkMainThread();
  MutexLock lock(mutex_);
  deliverDueLocked();
  ++cancelAllCount_;
  pending_.clear();
}

std::vector<LocalNotification> SimApplication::deliveredLocalNotifications() const {
  MutexLock lock(mutex_);
  deliverDueLocked();
  return delivered_;
}

std::vector<LocalNotification> SimApplication::cancelledLocalNotifications() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

std::size_t SimApplication::cancelAllLocalNotificationsCount() const {
  MutexLock lock(mutex_);
  return cancelAllCount_;
}

// Moves the due notifications from pending to delivered, sorted by fire date. With the clock at
// 100 and pending dates 90, none, 80 and 120, it delivers none, 80, 90 and keeps 120; a date of
// exactly 100 would fire too. The caller must hold mutex_.
void SimApplication::deliverDueLocked() const {
  const double now = Clock::shared()->now();
  std::vector<LocalNotification> due;
  std::erase_if(pending_, [&](const LocalNotification& pending) {
    if (pending.fireDate && *pending.fireDate > now) return false;
    due.push_back(pending);
    return true;
  });
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    // A missing date sorts as minus infinity, ahead of the dated ones. The stable sort keeps equal
    // dates in the order they were scheduled.
    return a.fireDate.value_or(-HUGE_VAL) < b.fireDate.value_or(-HUGE_VAL);
  });
  delivered_.insert(delivered_.end(), due.begin(), due.end());
}

UserNotificationSettings SimApplication::currentUserNotificationSettings() const {
  MutexLock lock(mutex_);
  return userNotificationSettings_;
}

void SimApplication::registerUserNotificationSettings(const UserNotificationSettings& settings) {
  checkMainThread();
  MutexLock lock(mutex_);
  registeredSettings_.push_back(settings);
  // The user's answer is the host's to give; only the categories take effect at once.
  userNotificationSettings_.categories = settings.categories;
}

void SimApplication::setBackgroundRefreshStatus(long status) {
  MutexLock lock(mutex_);
  backgroundRefreshStatus_ = status;
}

void SimApplication::setUserNotificationTypes(std::uint64_t types) {
  MutexLock lock(mutex_);
  userNotificationSettings_.types = types;
}

void SimApplication::setUserNotificationCategories(std::vector<NotificationCategory> categories) {
  MutexLock lock(mutex_);
  userNotificationSettings_.categories = std::move(categories);
}

std::vector<LocalNotification> SimApplication::scheduledLocalNotifications() const {
  MutexLock lock(mutex_);
  return scheduled_;
}

std::vector<UserNotificationSettings> SimApplication::registeredUserNotificationSettings() const {
  MutexLock lock(mutex_);
  return registeredSettings_;
}

void SimApplication::openURL(const std::string& url) {
  checkMainThread();
  MutexLock lock(mutex_);
  openedURLs_.push_back(url);
}

std::shared_ptr<ViewController> SimApplication::keyWindowRootViewController() const {
  MutexLock lock(mutex_);
  return keyWindowRoot_;
}

void SimApplication::setKeyWindowRootViewController(std::shared_ptr<ViewController> root) {
  MutexLock lock(mutex_);
  keyWindowRoot_ = std::move(root);
}

void SimApplication::becomeActive() {
  checkMainThread();
  ApplicationState from;
  {
    MutexLock lock(mutex_);
    // The state is copied and the lock released, because enterForeground(), setState() and the
    // observers reached through post() lock mutex_ again.
    from = state_;
  }
  if (from == ApplicationState::Active) return;
  if (from == ApplicationState::Background) enterForeground();
  // Set before posting, so an observer that asks for applicationState() already sees Active.
  setState(ApplicationState::Active);
  post(kApplicationDidBecomeActiveNotification);
}

void SimApplication::resignActive() {
  checkMainThread();
  {
    MutexLock lock(mutex_);
    if (state_ != ApplicationState::Active) return;
    state_ = ApplicationState::Inactive;
  }
  post(kApplicationWillResignActiveNotification);
}

void SimApplication::enterBackground() {
  checkMainThread();
  // Does nothing unless the state is Active, so an active application posts two notifications here
  // and an inactive one only the second.
  resignActive();
  {
    MutexLock lock(mutex_);
    if (state_ == ApplicationState::Background) return;
    state_ = ApplicationState::Background;
  }
  post(kApplicationDidEnterBackgroundNotification);
}

void SimApplication::enterForeground() {
  checkMainThread();
  {
    MutexLock lock(mutex_);
    if (state_ != ApplicationState::Background) return;
    state_ = ApplicationState::Inactive;
  }
  post(kApplicationWillEnterForegroundNotification);
}

void SimApplication::terminate() {
  checkMainThread();
  post(kApplicationWillTerminateNotification);
}

void SimApplication::setState(ApplicationState state) {
  MutexLock lock(mutex_);
  state_ = state;
}

void SimApplication::expireBackgroundTasks() {
  std::vector<BackgroundTaskIdentifier> expiring;
  {
    MutexLock lock(mutex_);
    for (auto& [identifier, task] : tasks_) {
      // The mark is set under the lock, so a second call before the queue has run does not queue
      // the same task again.
      if (task.expiring) continue;
      task.expiring = true;
      expiring.push_back(identifier);
    }
  }
  // An application that is gone by the time the main queue runs has nothing left to expire.
  std::weak_ptr<SimApplication> weak = weak_from_this();
  // An object not owned by a shared_ptr has no weak handle, so an expired one at this point means
  // "not shared", not "gone". Such an object is used through `this` and must outlive the queued
  // calls.
  const bool shared = !weak.expired();
  for (const auto identifier : expiring) {
    Dispatch::mainQueue()->async([this, weak, shared, identifier] {
      if (!shared) return expire(identifier);
      if (auto self = weak.lock()) self->expire(identifier);
    });
  }
}

void SimApplication::expire(BackgroundTaskIdentifier identifier) {
  std::function<void()> handler;
  {
    MutexLock lock(mutex_);
    const auto found = tasks_.find(identifier);
    if (found == tasks_.end()) return;  // ended meanwhile: nothing to expire
    // A copy is run, so the function stays alive while its own call of endBackgroundTask() erases
    // the task that holds the original.
    handler = found->second.expirationHandler;
  }
  if (handler) handler();
  MutexLock lock(mutex_);
  // Identifiers are handed out in rising order and not reused, so one still in the map is the same
  // task, left open by its handler or having no handler at all.
  if (tasks_.count(identifier)) {
    ++expiredNotEnded_;
    std::fprintf(stderr, "SimApplication: background task %llu not ended by its expiry\n",
                 static_cast<unsigned long long>(identifier));
  }
}

std::size_t SimApplication::outstandingBackgroundTasks() const {
  MutexLock lock(mutex_);
  return tasks_.size();
}

std::vector<std::string> SimApplication::outstandingBackgroundTaskNames() const {
  MutexLock lock(mutex_);
  std::vector<std::string> names;
  // The map is sorted by identifier, and identifiers rise with each begin, which gives the order
  // begun.
  for (const auto& entry : tasks_) names.push_back(entry.second.name);
  return names;
}

std::size_t SimApplication::beganCount() const {
  MutexLock lock(mutex_);
  return began_;
}

std::size_t SimApplication::endedCount() const {
  MutexLock lock(mutex_);
  return ended_;
}

std::size_t SimApplication::misuseCount() const {
  MutexLock lock(mutex_);
  return misuse_;
}

std::size_t SimApplication::expiredNotEndedCount() const {
  MutexLock lock(mutex_);
  return expiredNotEnded_;
}

std::size_t SimApplication::registerForRemoteNotificationsCount() const {
  MutexLock lock(mutex_);
  return remoteRegistrations_;
}

std::optional<double> SimApplication::minimumBackgroundFetchInterval() const {
  MutexLock lock(mutex_);
  return fetchInterval_;
}

std::vector<std::string> SimApplication::openedURLs() const {
  MutexLock lock(mutex_);
  return openedURLs_;
}

std::size_t SimApplication::offMainThreadCallCount() const {
  MutexLock lock(mutex_);
  return offMainThreadCalls_;
}

void SimApplication::post(const char* name) {
  NotificationCenter::defaultCenter()->post(name, this);
}

// Only counts, and does not stop the caller. It takes mutex_ itself, so callers run it before
// their own lock.
void SimApplication::checkMainThread() {
  if (Dispatch::isMainThread()) return;
  MutexLock lock(mutex_);
  ++offMainThreadCalls_;
}

}  // namespace wrenfeather::platform
