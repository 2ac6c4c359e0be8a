#pragma once

#include <optional>
#include <string>

namespace wrenfeather::platform {

// A view that shows HTML, as an interstitial controller holds one. Simulated: SimWebView records
// what it was asked to load. REQUIRES: main thread.
class WebView {
 public:
  virtual ~WebView() = default;

  // Loads `html`; relative references resolve against `baseURL`, or nowhere when it is nullopt.
  virtual void loadHTMLString(const std::string& html,
                              const std::optional<std::string>& baseURL) = 0;
};

}  // namespace wrenfeather::platform
