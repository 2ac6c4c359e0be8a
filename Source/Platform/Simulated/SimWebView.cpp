/*
 * Appends each load to one mutex-guarded list and answers the host's queries with copies, which
 * later loads leave unchanged.
 */
#include "Platform/Simulated/SimWebView.h"

#include "Platform/Mutex.h"

namespace wrenfeather::platform {

void SimWebView::loadHTMLString(const std::string& html,
                                const std::optional<std::string>& baseURL) {
  MutexLock lock(mutex_);
  loads_.push_back({html, baseURL});
}

std::vector<SimWebView::Load> SimWebView::loads() const {
  MutexLock lock(mutex_);
  return loads_;
}

std::size_t SimWebView::loadCount() const {
  MutexLock lock(mutex_);
  return loads_.size();
}

std::optional<std::string> SimWebView::lastHTML() const {
  MutexLock lock(mutex_);
  // back() on an empty vector is undefined, so this test comes first, under the same lock.
  if (loads_.empty()) return std::nullopt;
  return loads_.back().html;
}

}  // namespace wrenfeather::platform
