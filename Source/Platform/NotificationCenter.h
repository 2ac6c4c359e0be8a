#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {

struct Notification {
  std::string name;
  const void* sender = nullptr;
  nlohmann::json userInfo;  // null when none
};

// In-process named notifications. Observers are identified by an opaque pointer (normally the
// observing object's `this`). Handlers run synchronously on the posting thread, in the order the
// observers were added. Thread-safe; a handler may add or remove observers, and a removal takes
// effect for posts that start after it.
class NotificationCenter final {
 public:
  using Handler = std::function<void(const Notification&)>;

  static std::shared_ptr<NotificationCenter> defaultCenter();

  // Observe `name` from any sender.
  void addObserver(const void* observer, const std::string& name, Handler handler);
  // Removes every registration of `observer`, for every name.
  void removeObserver(const void* observer);
  void removeObserver(const void* observer, const std::string& name);
  void post(const std::string& name, const void* sender = nullptr,
            nlohmann::json userInfo = nullptr);
  // Number of registrations of `observer` (all names when `name` is empty).
  std::size_t observerCount(const void* observer, const std::string& name = "") const;

 private:
  struct Entry {
    const void* observer;
    std::string name;
    std::shared_ptr<Handler> handler;
  };
  mutable Mutex mutex_;
  std::vector<Entry> entries_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
