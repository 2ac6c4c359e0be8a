// Scene: a soft opt-in for location (an interstitial explains first), whose button follows the
// library's own deep link to the system prompt; a link of another scheme is left alone.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <wrenfeather/Modules/Interstitial/WFInterstitialViewController.h>
#include <wrenfeather/Modules/Permission/WFPermission.h>
#include <wrenfeather/Platform/NotificationCenter.h>
#include <wrenfeather/Platform/Simulated/SimApplication.h>
#include <wrenfeather/Platform/Simulated/SimLocationManager.h>
#include <wrenfeather/Platform/Simulated/SimWebView.h>
#include <wrenfeather/Platform/ViewController.h>
#include <wrenfeather/Wrenfeather.h>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "DemoScenes.h"
#include "ServiceStandIn.h"

namespace {

constexpr const char* kAllowLink = "wrenfeather://location-yes";

void script(ServiceStandIn& standIn) {
  // Two layers of percent-encoding are built here: the markup is encoded as the "html" value, then
  // the dumped JSON is encoded again as "messagecontent". A reader must decode the outer layer,
  // parse the JSON, then decode "html".
  const nlohmann::json content = {
      {"html", wf_percentEncodeURIComponent("<p>Find the shop nearest to you?</p><a href=\"" +
                                            std::string(kAllowLink) + "\">Allow</a>")}};
  StandInAnswer interstitial;
  interstitial.body =
      nlohmann::json{{"message",
                      {{"phash", "demo-soft-opt-in"},
                       {"messagecontent", wf_percentEncodeURIComponent(content.dump())}}}}
          .dump();
  // The pattern keeps the space as %20, so it matches the path in its encoded form.
  standIn.script("POST", ".*/interstitial/Location%20Prompt", interstitial);
}

void play(DemoContext& demo) {
  auto& application = *demo.application;
  auto root = std::make_shared<wrenfeather::platform::ViewController>();
  application.setKeyWindowRootViewController(root);

  demo.step("a soft opt-in for location: an interstitial explains the prompt first");
  auto controller = std::make_shared<DemoInterstitial>();
  Wrenfeather::askForPermission(WFPermissionLocationAlways, controller);
  if (!demo.waitFor([&] { return root->presentedViewController() == controller; })) {
    demo.say("the soft opt-in did not show");
    return;
  }
  demo.say("on screen, phash " + controller->phash().value_or("(none)") + ": " +
           controller->htmlContent().value_or(""));
  controller->dismissViewControllerAnimated(true);
  wrenfeather::platform::NotificationCenter::defaultCenter()->post(
      WFNotificationInterstitialWasDismissed);

  demo.step(std::string("the user taps Allow: the link ") + kAllowLink + " reaches the library");
  // At the system prompt that follows, the user allows location always.
  wrenfeather::platform::SimLocationManager::setAuthorizationRequestAnswer(
      wrenfeather::platform::AuthorizationStatus::AuthorizedAlways);
  const bool handled = Wrenfeather::openWrenfeatherDeepLink(std::string(kAllowLink));
  const bool allowed = demo.waitFor([] { return Wrenfeather::locationAuthorisationStatus() == 3; });
  demo.say(std::string("handled: ") + (handled ? "yes" : "no") +
           "; after the system prompt the location status is " +
           std::to_string(Wrenfeather::locationAuthorisationStatus()) +
           (allowed ? " (always)" : ""));
  wrenfeather::platform::SimLocationManager::setAuthorizationRequestAnswer(std::nullopt);
  demo.spend(1.0);

  demo.step("a link of another scheme is left to the application");
  demo.say(std::string("https://example.com/offers handled: ") +
           (Wrenfeather::openWrenfeatherDeepLink(std::string("https://example.com/offers"))
                ? "yes"
                : "no"));
}

const DemoSceneRegistration registration{"permissions", 45, script, play};

}  // namespace
