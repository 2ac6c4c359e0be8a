#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Modules/Interstitial/WFInterstitialViewController.h"
#include "Platform/Simulated/SimWebView.h"
#include "Platform/ViewController.h"

// An application's interstitial controller: keeps what the library sets, shows in a SimWebView.
class TestInterstitial : public wrenfeather::platform::ViewController,
                         public WFInterstitialViewController {
 public:
  TestInterstitial() : webView_(std::make_shared<wrenfeather::platform::SimWebView>()) {}

  std::shared_ptr<wrenfeather::platform::WebView> webView() const override { return webView_; }
  void setWebView(std::shared_ptr<wrenfeather::platform::WebView> webView) override {
    webView_ = std::move(webView);
  }
  std::optional<std::string> htmlContent() const override { return html_; }
  void setHtmlContent(std::optional<std::string> html) override { html_ = std::move(html); }
  std::optional<std::string> phash() const override { return phash_; }
  void setPhash(std::optional<std::string> phash) override { phash_ = std::move(phash); }

  wrenfeather::platform::SimWebView* simWebView() const {
    return dynamic_cast<wrenfeather::platform::SimWebView*>(webView_.get());
  }

 private:
  std::shared_ptr<wrenfeather::platform::WebView> webView_;
  std::optional<std::string> html_;
  std::optional<std::string> phash_;
};
