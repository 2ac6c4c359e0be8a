#include "Modules/Interstitial/WFInterstitialService.h"

#include <cxxabi.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Categories/NSString+WFUtils.h"
#include "Categories/UIViewController+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFError.h"
#include "Modules/Interstitial/WFInterstitialViewController.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"

namespace {

// Indexed by the raw value of WFInterstitialPlacement, so the order must follow the enum: 3 gives
// "Store Launch", 4 gives "Placement 1", 38 gives "Placement Z". A new enum value needs its entry
// at the same position and a larger array size; an entry left out would be a null pointer, which
// std::string cannot be built from.
constexpr std::array<const char*, 39> kPlacementNames = {
    "App Open",    "Feedback",    "Push Open",   "Store Launch", "Placement 1", "Placement 2",
    "Placement 3", "Placement 4", "Placement 5", "Placement 6",  "Placement 7", "Placement 8",
    "Placement 9", "Placement A", "Placement B", "Placement C",  "Placement D", "Placement E",
    "Placement F", "Placement G", "Placement H", "Placement I",  "Placement J", "Placement K",
    "Placement L", "Placement M", "Placement N", "Placement O",  "Placement P", "Placement Q",
    "Placement R", "Placement S", "Placement T", "Placement U",  "Placement V", "Placement W",
    "Placement X", "Placement Y", "Placement Z"};

constexpr const char* kCorruptedContent =
    "Cannot display interstitial because its HTML content was corrupted.";

std::string describe(const wrenfeather::platform::ErrorPtr& error) {
  return error ? error->description : std::string("(null)");
}

// The class name of the controller's dynamic type, as the compiler's demangler writes it.
std::string className(const wrenfeather::platform::ViewController& controller) {
  const char* mangled = typeid(controller).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

// A parser error of the kind the JSON helper gives, for content that parsed but is unusable.
wrenfeather::platform::ErrorPtr corruptedContentError(const std::string& description) {
  return wrenfeather::platform::Error::make(wrenfeather::platform::kCocoaErrorDomain,
                                            wrenfeather::platform::kPropertyListReadCorruptError,
                                            description);
}

void complete(const WFInterstitialService::Completion& completion, bool presented,
              wrenfeather::platform::ErrorPtr error) {
  if (completion) completion(presented, std::move(error));
}

// Completion on the main queue, later: never inside the call that was handed it.
void completeLater(WFInterstitialService::Completion completion, bool presented,
                   wrenfeather::platform::ErrorPtr error) {
  if (!completion) return;
  wrenfeather::platform::Dispatch::mainQueue()->async(
      [completion = std::move(completion), presented, error = std::move(error)] {
        completion(presented, error);
      });
}

}  // namespace

WFInterstitialService::WFInterstitialService(std::shared_ptr<WFSettings> settings,
                                             std::shared_ptr<WFURLBuilder> urlBuilder,
                                             std::shared_ptr<WFURLSession> urlSession,
                                             std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)),
      slot_(std::make_shared<Slot>()) {
  // The handler holds the slot, not the service: a hop to the main queue may outlive it.
  wrenfeather::platform::NotificationCenter::defaultCenter()->addObserver(
      this, WFNotificationInterstitialWasDismissed,
      [slot = slot_](const wrenfeather::platform::Notification&) { emptySlot(slot); });
}

WFInterstitialService::~WFInterstitialService() {
  wrenfeather::platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::optional<std::string> WFInterstitialService::stringForPlacement(std::uint64_t placement) {
  // The value is unsigned, so one upper bound covers all bad input: 38 is the last named value, 39
  // is refused, and a negative number converted by the caller becomes huge and is refused too.
  if (placement >= kPlacementNames.size()) return std::nullopt;
  return std::string(kPlacementNames[placement]);
}

void WFInterstitialService::presentInterstitialWithPlacement(
    std::uint64_t placement, std::shared_ptr<wrenfeather::platform::ViewController> viewController,
    bool animated, Completion completionHandler) {
  const auto name = stringForPlacement(placement);
  if (!name) {
    const std::string value = std::to_string(placement);
    WFLogMessage(
        WFLogLevelError,
        "Interstitial: ignored an attempt to display invalid placement with raw value: \"" + value +
            "\".");
    completeLater(
        std::move(completionHandler), false,
        WFError::errorWithDomain(WFErrorDomainInterstitial, WFInterstitialErrorInvalidPlacement,
                                 "Could not display invalid placement with raw value " + value));
    return;
  }
  presentInterstitialWithPlacementString(*name, std::move(viewController), animated,
                                         std::move(completionHandler));
}

void WFInterstitialService::presentInterstitialWithPlacementString(
    const std::string& placement,
    std::shared_ptr<wrenfeather::platform::ViewController> viewController, bool animated,
    Completion completionHandler) {
  std::weak_ptr<WFInterstitialService> weak = weak_from_this();
  wrenfeather::platform::Dispatch::mainQueue()->async([weak, placement, viewController, animated,
                                                       completionHandler =
                                                           std::move(completionHandler)] {
    if (!viewController) {
      auto error =
          WFError::errorWithDomain(WFErrorDomainInterstitial, WFInterstitialErrorNoViewController,
                                   "The view controller supplied was nil");
      WFLogMessage(WFLogLevelError,
                   "Supplied interstitial view controller was nil - not displaying interstitial "
                   "for placement " +
                       placement + ": " + describe(error));
      complete(completionHandler, false, error);
      return;
    }
    // Only the declared interface counts: a controller with look-alike operations is refused.
    // (Being a view controller at all is guaranteed by the parameter's type.)
    if (!dynamic_cast<WFInterstitialViewController*>(viewController.get())) {
      auto error = WFError::errorWithDomain(
          WFErrorDomainInterstitial, WFInterstitialErrorInvalidViewController,
          "Interstitial view controller object of type " + className(*viewController) +
              " does not conform to WFInterstitialViewController protocol");
      WFLogMessage(WFLogLevelError, "Failed to present interstitial with placement " + placement +
                                        ": " + describe(error));
      complete(completionHandler, false, error);
      return;
    }
    auto self = weak.lock();
    if (!self) {
      complete(completionHandler, false, nullptr);
      return;
    }
    self->requestContent(placement, viewController, animated, completionHandler);
  });
}

void WFInterstitialService::requestContent(
    const std::string& placement,
    std::shared_ptr<wrenfeather::platform::ViewController> viewController, bool animated,
    Completion completionHandler) {
  if (!urlSession_ || !urlBuilder_ || !payloadBuilder_ || !settings_) {
    complete(completionHandler, false, nullptr);
    return;
  }
  nlohmann::json body = {{"getContent", true},
                         {"interstitial", {{"timezone", settings_->timezoneOffSetFromGMT()}}},
                         {"sid", settings_->sessionId()}};
  nlohmann::json payload = payloadBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
    options.setBody(std::move(body));
    options.setIncludeBasicData(false);
    options.setIncludeDeviceData(true);
    options.setDeviceDataKey(WFDeviceDataKeyDeviceData);
  });

  std::weak_ptr<WFInterstitialService> weak = weak_from_this();
  urlSession_->POSTWithJSONResponse(
      urlBuilder_->interstitialURLWithPlacement(placement), payload, false,
      [weak, viewController = std::move(viewController), animated,
       completionHandler = std::move(completionHandler)](
          std::optional<nlohmann::json> result, long,
          wrenfeather::platform::ErrorPtr error) mutable {
        // On the HTTP callback queue: nothing here touches a controller or the slot.
        if (error) {
          WFLogMessage(WFLogLevelError,
                       "Interstitial: request failed with error: " + describe(error));
          completeLater(std::move(completionHandler), false, std::move(error));
          return;
        }
        wrenfeather::platform::Dispatch::mainQueue()->async(
            [weak, result = std::move(result), viewController = std::move(viewController), animated,
             completionHandler = std::move(completionHandler)] {
              auto self = weak.lock();
              if (!self) {
                complete(completionHandler, false, nullptr);
                return;
              }
              self->handlePlacementResponse(result.value_or(nlohmann::json()), viewController,
                                            animated, completionHandler);
            });
      });
}

void WFInterstitialService::handlePlacementResponse(
    const nlohmann::json& response,
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController, bool animated,
    const Completion& completionHandler) {
  auto* interstitial = dynamic_cast<WFInterstitialViewController*>(viewController.get());
  if (!interstitial) {
    complete(
        completionHandler, false,
        WFError::errorWithDomain(WFErrorDomainInterstitial,
                                 viewController ? WFInterstitialErrorInvalidViewController
                                                : WFInterstitialErrorNoViewController,
                                 viewController ? "Interstitial view controller object of type " +
                                                      className(*viewController) +
                                                      " does not conform to "
                                                      "WFInterstitialViewController protocol"
                                                : "The view controller supplied was nil"));
    return;
  }

  const nlohmann::json* message = wrenfeather::jsonMember(response, "message");
  if (message && !message->is_object()) message = nullptr;
  if (!message) {
    WFLogMessage(WFLogLevelInfo, "No interstitial message content found for this tracking id.");
    complete(completionHandler, false, nullptr);
    return;
  }

  // Only text is a phash; content must decode and parse to an object holding HTML text.
  const std::optional<std::string> phash = wrenfeather::jsonTextMember(*message, "phash");
  std::optional<std::string> decodedContent;
  if (const auto encoded = wrenfeather::jsonTextMember(*message, "messagecontent")) {
    decodedContent = wf_stringByRemovingPercentEncoding(*encoded);
  }
  wrenfeather::platform::ErrorPtr parseError;
  std::optional<nlohmann::json> content = wf_dictionaryWithJSON(decodedContent, &parseError);
  std::optional<std::string> html;
  if (content && !parseError) {
    if (!content->is_object()) {
      parseError = corruptedContentError("The interstitial content is not a JSON object");
    } else if (const auto found = content->find("html");
               found == content->end() || !found->is_string()) {
      parseError = corruptedContentError("The interstitial content holds no HTML text");
    } else if (!(html = wf_stringByRemovingPercentEncoding(found->get_ref<const std::string&>()))) {
      parseError = corruptedContentError("The interstitial HTML could not be percent-decoded");
    }
  } else if (!parseError) {
    parseError = corruptedContentError("The interstitial content could not be read");
  }
  if (parseError) {
    WFLogMessage(WFLogLevelError, kCorruptedContent);
    complete(completionHandler, false, parseError);
    return;
  }

  // The controller on screen keeps what it shows: a second answer for it changes nothing.
  const auto displayed = displayedInterstitialController();
  if (displayed && displayed == viewController) {
    WFLogMessage(WFLogLevelInfo,
                 "Interstitial: is already being displayed. Skipping display of interstitial "
                 "with phash: " +
                     interstitial->phash().value_or("(null)"));
    complete(completionHandler, false, nullptr);
    return;
  }

  interstitial->setHtmlContent(wf_prependHTMLStringWithViewportMetaTag(*html));
  interstitial->setPhash(phash);
  if (interstitial->offersMetadata()) interstitial->setMetadata(*content);

  // Another controller on screen: this one keeps its content for a later display.
  if (displayed) {
    WFLogMessage(WFLogLevelInfo,
                 "Interstitial: is already being displayed. Skipping display of interstitial "
                 "with phash: " +
                     interstitial->phash().value_or("(null)"));
    complete(completionHandler, false, nullptr);
    return;
  }

  // A presentation that cannot happen must not hold the slot against later interstitials.
  assertOnMainThread();
  slot_->controller = viewController;
  if (!presentInterstitialViewController(viewController, animated)) {
    slot_->controller.reset();
    auto error =
        WFError::errorWithDomain(WFErrorDomainInterstitial, WFInterstitialErrorPresentationFailed,
                                 "No view controller could present the interstitial");
    WFLogMessage(WFLogLevelError, "Interstitial: presentation failed: " + describe(error));
    complete(completionHandler, false, error);
    return;
  }
  complete(completionHandler, true, nullptr);
}

bool WFInterstitialService::presentInterstitialViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController, bool animated) {
  if (!viewController) return false;
  auto application = wrenfeather::platform::Application::shared();
  auto top =
      wf_topViewController(application ? application->keyWindowRootViewController() : nullptr);
  viewController->setModalTransitionStyle(
      wrenfeather::platform::ModalTransitionStyle::CrossDissolve);
  viewController->setModalPresentationStyle(
      wrenfeather::platform::ModalPresentationStyle::OverCurrentContext);
  if (!top || !top->presentViewController(viewController, animated)) return false;
  if (auto* interstitial = dynamic_cast<WFInterstitialViewController*>(viewController.get())) {
    auto webView = interstitial->webView();
    auto html = interstitial->htmlContent();
    if (webView && html) webView->loadHTMLString(*html, std::nullopt);
  }
  return true;
}

void WFInterstitialService::interstitialWasDismissed(const wrenfeather::platform::Notification&) {
  emptySlot(slot_);
}

void WFInterstitialService::assertOnMainThread() {
  // The main queue runs on the main thread, where the host also calls in directly.
  assert(wrenfeather::platform::Dispatch::isMainThread() &&
         "interstitial slot touched off the main thread");
}

void WFInterstitialService::emptySlot(const std::shared_ptr<Slot>& slot) {
  // The slot is touched on the main queue only.
  if (wrenfeather::platform::Dispatch::isMainThread()) {
    slot->controller.reset();
  } else {
    wrenfeather::platform::Dispatch::mainQueue()->async([slot] {
      assertOnMainThread();
      slot->controller.reset();
    });
  }
}

std::shared_ptr<wrenfeather::platform::ViewController>
WFInterstitialService::displayedInterstitialController() const {
  assertOnMainThread();
  return slot_->controller.lock();
}
