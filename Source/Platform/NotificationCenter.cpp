/*
 * Keeps a flat list of registrations and delivers a posted notification by scanning it for entries
 * with the same name. One mutex guards the list; post holds it only while collecting handlers,
 * then calls them on the caller's thread. Removal and counting match on the observer pointer,
 * which is compared and never dereferenced.
 */
#include "Platform/NotificationCenter.h"

#include <algorithm>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  // Leaked on purpose: observers may post or unsubscribe while statics are being destroyed.
  static auto* center = new std::shared_ptr<NotificationCenter>(new NotificationCenter);
  return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name,
                                     Handler handler) {
  if (!handler) return;
  MutexLock lock(mutex_);
  // Duplicates are kept: adding the same observer and name twice makes two entries, so one post
  // calls both handlers and observerCount returns 2.
  entries_.push_back(Entry{observer, name, std::make_shared<Handler>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* observer) {
  MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer && e.name == name; });
}

void NotificationCenter::post(const std::string& name, const void* sender,
                              nlohmann::json userInfo) {
  // Handlers run outside the lock so that they may add or remove observers, or post again.
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    MutexLock lock(mutex_);
    for (const auto& entry : entries_) {
      // Copies the pointer, not the function, so a handler whose entry is removed during this post
      // stays alive and still runs.
      if (entry.name == name) handlers.push_back(entry.handler);
    }
  }
  const Notification notification{name, sender, std::move(userInfo)};
  for (const auto& handler : handlers) (*handler)(notification);
}

std::size_t NotificationCenter::observerCount(const void* observer, const std::string& name) const {
  MutexLock lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(),
      [&](const Entry& e) { return e.observer == observer && (name.empty() || e.name == name); }));
}

}  // namespace wrenfeather::platform
