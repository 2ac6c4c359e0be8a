#pragma once

// Scenes of the demo's first run, one file each beside main.cpp. A scene registers itself with a
// static DemoSceneRegistration; main.cpp plays the scenes in the order of their `order` numbers,
// after the core scenes of run 1 (events, tracking id, tags) and before the application leaves.
//
//   namespace {
//   void script(ServiceStandIn& standIn) { standIn.script("POST", "/api/.*", answer); }
//   void play(DemoContext& demo) { demo.step("..."); ...; demo.spend(2.0); }
//   const DemoSceneRegistration registration{"inbox", 30, script, play};
//   }

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wrenfeather/Modules/Interstitial/WFInterstitialViewController.h>
#include <wrenfeather/Platform/Simulated/SimWebView.h>
#include <wrenfeather/Platform/ViewController.h>

class ServiceStandIn;
namespace wrenfeather::platform {
class SimApplication;
}

struct DemoContext {
  std::string run;  // "run 1"
  std::shared_ptr<wrenfeather::platform::SimApplication> application;
  std::string documents;                         // the documents folder
  std::string serviceUrl;                        // the service's base URL
  std::function<void(const std::string&)> step;  // a numbered headline
  std::function<void(const std::string&)> say;   // a line under it
  // Advances the manual clock and runs what became due, HTTP answers included.
  std::function<void(double seconds)> spend;
  // Pumps the main queue until `done` holds (at most 10 real seconds); false on time-out.
  std::function<bool(const std::function<bool()>& done)> waitFor;
};

struct DemoScene {
  std::string name;
  int order = 0;
  // Scripts the embedded stand-in's answers before run 1 (not called with --service).
  std::function<void(ServiceStandIn&)> script;
  std::function<void(DemoContext&)> play;
};

std::vector<DemoScene>& demoScenes();  // sorted by order when played

struct DemoSceneRegistration {
  DemoSceneRegistration(std::string name, int order, std::function<void(ServiceStandIn&)> script,
                        std::function<void(DemoContext&)> play) {
    demoScenes().push_back(DemoScene{std::move(name), order, std::move(script), std::move(play)});
  }
};

// The application's own interstitial controller, shown in a simulated web view.
class DemoInterstitial final : public wrenfeather::platform::ViewController,
                               public WFInterstitialViewController {
 public:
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
  std::shared_ptr<wrenfeather::platform::WebView> webView_ =
      std::make_shared<wrenfeather::platform::SimWebView>();
  std::optional<std::string> html_;
  std::optional<std::string> phash_;
};
