#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/Mutex.h>
#include <wrenfeather/Platform/UserNotificationCenter.h>

namespace wrenfeather::platform {

// The simulated user-notification centre. It answers as the host scripts it, on a serial
// callback queue of its own, and records what it was asked. At first it grants authorisation
// without an error, reports every value 0 (not determined, not supported, no alerts) and holds
// no categories.
//
// Port methods and host controls are thread-safe. To wait for the answers of calls made so far,
// call callbackQueue()->barrier().
class SimUserNotificationCenter final : public UserNotificationCenter {
 public:
  SimUserNotificationCenter();

  void requestAuthorization(std::uint64_t options,
                            std::function<void(bool granted, ErrorPtr error)> completion) override;
  void getNotificationSettings(
      std::function<void(UserNotificationSettingsValues settings)> completion) override;
  void getNotificationCategories(
      std::function<void(std::vector<NotificationCategory> categories)> completion) override;
  void setNotificationCategories(std::vector<NotificationCategory> categories) override;

  // --- Host controls. ---
  // The answer to every later authorisation request. Granting does not change the settings:
  // script those with setSettings.
  void setAuthorizationAnswer(bool granted, ErrorPtr error = nullptr);
  // Any values, out-of-range ones included.
  void setSettings(const UserNotificationSettingsValues& settings);
  void setCategories(std::vector<NotificationCategory> categories);
  std::vector<NotificationCategory> categories() const;

  // The options of every authorisation request, in order.
  std::vector<std::uint64_t> authorizationRequests() const;
  std::size_t settingsRequestCount() const;
  // How many times the categories were set by the port's caller.
  std::size_t setCategoriesCount() const;
  const std::shared_ptr<Queue>& callbackQueue() const { return queue_; }

 private:
  std::shared_ptr<Queue> queue_;
  mutable Mutex mutex_;
  bool granted_ WF_GUARDED_BY(mutex_) = true;
  ErrorPtr error_ WF_GUARDED_BY(mutex_);
  UserNotificationSettingsValues settings_ WF_GUARDED_BY(mutex_);
  std::vector<NotificationCategory> categories_ WF_GUARDED_BY(mutex_);
  std::vector<std::uint64_t> requests_ WF_GUARDED_BY(mutex_);
  std::size_t settingsRequests_ WF_GUARDED_BY(mutex_) = 0;
  std::size_t setCategoriesCount_ WF_GUARDED_BY(mutex_) = 0;
};

}  // namespace wrenfeather::platform
