#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wrenfeather::platform {
class WebView;
}

// Posted by the application (on any thread) when its interstitial controller has closed; the
// library then presents the next interstitial it is asked for.
inline constexpr const char* WFNotificationInterstitialWasDismissed =
    "WFNotificationInterstitialWasDismissed";

// The delegate an interstitial controller may hold. The library declares it and never calls it.
class WFInterstitialDelegate {
 public:
  virtual ~WFInterstitialDelegate() = default;
};

// Adopted by the application's interstitial controller, which must also be a
// wrenfeather::platform::ViewController: the library presents only controllers that derive from
// both. Having the same operations without deriving from this interface is not enough.
//
// The library calls these on the main thread only: it sets the HTML, the phash and (when offered)
// the metadata of the message it fetched, then loads htmlContent() into webView().
class WFInterstitialViewController {
 public:
  virtual ~WFInterstitialViewController() = default;

  // The web view the HTML is loaded into; nullptr loads nothing.
  virtual std::shared_ptr<wrenfeather::platform::WebView> webView() const = 0;
  virtual void setWebView(std::shared_ptr<wrenfeather::platform::WebView> webView) = 0;
  // The message's HTML, the viewport meta tag in front.
  virtual std::optional<std::string> htmlContent() const = 0;
  virtual void setHtmlContent(std::optional<std::string> htmlContent) = 0;
  // The message's phash.
  virtual std::optional<std::string> phash() const = 0;
  virtual void setPhash(std::optional<std::string> phash) = 0;

  // Optional: a controller that wants the message's whole content returns true from
  // offersMetadata() and keeps what setMetadata() hands it. Otherwise setMetadata is never called.
  virtual bool offersMetadata() const { return false; }
  virtual std::optional<nlohmann::json> metadata() const { return std::nullopt; }
  virtual void setMetadata(nlohmann::json /*metadata*/) {}

  // Optional, non-owning; not used by the library.
  virtual std::weak_ptr<WFInterstitialDelegate> interstitialDelegate() const { return {}; }
  virtual void setInterstitialDelegate(std::weak_ptr<WFInterstitialDelegate> /*delegate*/) {}
};
