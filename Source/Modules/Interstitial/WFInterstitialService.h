#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Modules/Interstitial/WFInterstitialPlacement.h"
#include "Platform/Error.h"

class WFSettings;
class WFURLBuilder;
class WFURLSession;
class WFPayloadBuilder;
class WFInterstitialViewController;

namespace wrenfeather::platform {
class ViewController;
struct Notification;
}  // namespace wrenfeather::platform

// Interstitial errors (domain WFErrorDomainInterstitial).
enum WFInterstitialErrorCode : long {
  WFInterstitialErrorInvalidPlacement = 0,
  WFInterstitialErrorNoViewController = 1,
  WFInterstitialErrorInvalidViewController = 2,
  // The answer was accepted but nothing could present the controller (no key window or root
  // view controller, or the top-most controller refused).
  WFInterstitialErrorPresentationFailed = 3,
};

// Fetches the service's content for a placement, hands its HTML, phash and metadata to the
// application's interstitial controller, and presents that controller over whatever the
// application shows, one interstitial at a time.
//
// One slot holds the controller presented last, without owning it. While that controller lives
// and no WFNotificationInterstitialWasDismissed has been posted, further placements are still
// fetched and their controllers still get the content, but are not presented.
//
// Threads: the placement lookup runs on the caller's thread, the request is built and sent from
// the main queue, and the answer is handed from the HTTP callback queue to the main queue before
// any controller or the slot is touched. The slot is read and written only on the main queue. A
// completion, when given, runs exactly once, on the main queue, never inside the call that was
// handed it: (true, null) once the presentation has started; (false, error) for a refusal, a
// request failure, corrupted content or a presentation that could not happen; (false, null) when
// there was no message or another interstitial is showing.
//
// Ownership: the collaborators are owned. Made with std::make_shared (answers find the service
// through a weak reference and are dropped, with completion (false, null), once it is gone). The
// service observes the dismissal notification from construction until it is destroyed.
class WFInterstitialService : public std::enable_shared_from_this<WFInterstitialService> {
 public:
  using Completion = std::function<void(bool presented, wrenfeather::platform::ErrorPtr error)>;

  WFInterstitialService(std::shared_ptr<WFSettings> settings,
                        std::shared_ptr<WFURLBuilder> urlBuilder,
                        std::shared_ptr<WFURLSession> urlSession,
                        std::shared_ptr<WFPayloadBuilder> payloadBuilder);
  ~WFInterstitialService();
  WFInterstitialService(const WFInterstitialService&) = delete;
  WFInterstitialService& operator=(const WFInterstitialService&) = delete;

  // The name the service knows a placement by; nullopt above WFInterstitialPlacementZ.
  static std::optional<std::string> stringForPlacement(std::uint64_t placement);

  // By value: an unnamed placement is refused (code 0) before anything is sent.
  void presentInterstitialWithPlacement(
      std::uint64_t placement,
      std::shared_ptr<wrenfeather::platform::ViewController> viewController, bool animated,
      Completion completionHandler);
  // By name: refuses a missing controller (code 1) and one that is not a
  // WFInterstitialViewController (code 2), then asks the service for the placement's content.
  void presentInterstitialWithPlacementString(
      const std::string& placement,
      std::shared_ptr<wrenfeather::platform::ViewController> viewController, bool animated,
      Completion completionHandler);

  // Handles a parsed answer for `viewController`. REQUIRES: main thread.
  void handlePlacementResponse(
      const nlohmann::json& response,
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController, bool animated,
      const Completion& completionHandler);
  // Presents the controller (cross-dissolve, over the current context) from the top-most
  // controller above the key window's root, then loads its HTML into its web view with no base
  // URL. Returns false, changing nothing but the two styles, when there is nothing to present
  // from or the top-most controller cannot present it. REQUIRES: main thread.
  bool presentInterstitialViewController(
      const std::shared_ptr<wrenfeather::platform::ViewController>& viewController, bool animated);
  // Empties the slot (on the main queue when posted elsewhere).
  void interstitialWasDismissed(const wrenfeather::platform::Notification& notification);

  // The controller in the slot; nullptr when the slot is free. REQUIRES: main thread.
  std::shared_ptr<wrenfeather::platform::ViewController> displayedInterstitialController() const;

  const std::shared_ptr<WFSettings>& settings() const { return settings_; }
  const std::shared_ptr<WFURLBuilder>& urlBuilder() const { return urlBuilder_; }
  const std::shared_ptr<WFURLSession>& urlSession() const { return urlSession_; }
  const std::shared_ptr<WFPayloadBuilder>& payloadBuilder() const { return payloadBuilder_; }

 private:
  // Shared with the notification handler, which may outlive a main-queue hop.
  struct Slot {
    std::weak_ptr<wrenfeather::platform::ViewController> controller;  // main queue only
  };

  // The slot is the main thread's: asserts that the caller runs there.
  static void assertOnMainThread();
  static void emptySlot(const std::shared_ptr<Slot>& slot);
  void requestContent(const std::string& placement,
                      std::shared_ptr<wrenfeather::platform::ViewController> viewController,
                      bool animated, Completion completionHandler);

  const std::shared_ptr<WFSettings> settings_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFURLSession> urlSession_;
  const std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  const std::shared_ptr<Slot> slot_;
};
