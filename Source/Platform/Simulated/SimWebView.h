#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Platform/Mutex.h>
#include <wrenfeather/Platform/WebView.h>

namespace wrenfeather::platform {

// A web view that loads nothing and records each load, for the host to look at. The port method
// REQUIRES the main thread; the host controls may be called from any thread.
class SimWebView final : public WebView {
 public:
  struct Load {
    std::string html;
    std::optional<std::string> baseURL;
  };

  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;

  // --- Host controls. ---
  std::vector<Load> loads() const;  // in the order they were made
  std::size_t loadCount() const;
  // The HTML of the last load; nullopt before the first.
  std::optional<std::string> lastHTML() const;

 private:
  mutable Mutex mutex_;
  std::vector<Load> loads_ WF_GUARDED_BY(mutex_);
};

}  // namespace wrenfeather::platform
