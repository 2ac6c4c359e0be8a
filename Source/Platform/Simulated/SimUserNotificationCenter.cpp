/*
 * Plays the notification centre from canned state: one set of methods stores the answers and the
 * request methods report them back through completions. All of that state is guarded by mutex_. A
 * request copies its answer under the lock, releases it, then posts the completion to one serial
 * queue, so completions never run inside the caller's own call.
 */
#include "Platform/Simulated/SimUserNotificationCenter.h"

#include <utility>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

SimUserNotificationCenter::SimUserNotificationCenter()
    : queue_(Dispatch::makeSerialQueue("SimUserNotificationCenter.callbacks")) {}

void SimUserNotificationCenter::requestAuthorization(
    std::uint64_t options, std::function<void(bool granted, ErrorPtr error)> completion) {
  bool granted;
  ErrorPtr error;
  {
    MutexLock lock(mutex_);
    requests_.push_back(options);
    granted = granted_;
    error = error_;
  }
  // Checked only after the request is recorded, so a call with an empty completion still counts in
  // authorizationRequests().
  if (!completion) return;
  // The answer was fixed at call time: a setAuthorizationAnswer() made before the queue runs this
  // block affects later requests only.
  queue_->async(
      [completion = std::move(completion), granted, error] { completion(granted, error); });
}

void SimUserNotificationCenter::getNotificationSettings(
    std::function<void(UserNotificationSettingsValues settings)> completion) {
  UserNotificationSettingsValues settings;
  {
    MutexLock lock(mutex_);
    ++settingsRequests_;
    settings = settings_;
  }
  if (!completion) return;
  queue_->async([completion = std::move(completion), settings] { completion(settings); });
}

void SimUserNotificationCenter::getNotificationCategories(
    std::function<void(std::vector<NotificationCategory> categories)> completion) {
  if (!completion) return;
  // categories() takes mutex_ itself, so it is called here without the lock held.
  auto current = categories();
  queue_->async(
      [completion = std::move(completion), current = std::move(current)] { completion(current); });
}

void SimUserNotificationCenter::setNotificationCategories(
    std::vector<NotificationCategory> categories) {
  MutexLock lock(mutex_);
  categories_ = std::move(categories);
  ++setCategoriesCount_;
}

void SimUserNotificationCenter::setAuthorizationAnswer(bool granted, ErrorPtr error) {
  MutexLock lock(mutex_);
  granted_ = granted;
  error_ = std::move(error);
}

void SimUserNotificationCenter::setSettings(const UserNotificationSettingsValues& settings) {
  MutexLock lock(mutex_);
  settings_ = settings;
}

// Replaces the categories without raising setCategoriesCount_, so that count reflects
// setNotificationCategories() calls alone: one call to each leaves it at 1.
void SimUserNotificationCenter::setCategories(std::vector<NotificationCategory> categories) {
  MutexLock lock(mutex_);
  categories_ = std::move(categories);
}

std::vector<NotificationCategory> SimUserNotificationCenter::categories() const {
  MutexLock lock(mutex_);
  return categories_;
}

// Returns a copy of the option masks in call order, duplicates included.
std::vector<std::uint64_t> SimUserNotificationCenter::authorizationRequests() const {
  MutexLock lock(mutex_);
  return requests_;
}

std::size_t SimUserNotificationCenter::settingsRequestCount() const {
  MutexLock lock(mutex_);
  return settingsRequests_;
}

std::size_t SimUserNotificationCenter::setCategoriesCount() const {
  MutexLock lock(mutex_);
  return setCategoriesCount_;
}

}  // namespace wrenfeather::platform
