#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/LocationManager.h"

class WFBeaconContentData;
class WFBeaconsConfig;
class WFNotificationHelper;
class WFPayloadBuilder;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

// The message path of one message region. On each ranging callback with beacons it picks the
// first suitable beacon (closest first, out of cool-off, within its alert range), stamps its
// cool-off, asks the service for its content and shows the answer, or the matching rule's default
// message when the request fails, as a local notification, counting each shown message against
// the rule's limit. A flag remembers a pass in which every beacon looked at was in cool-off; the
// region then stays quiet until it is left.
//
// Thread: the per-callback decision and the flag on the main thread; the answer is handled on the
// HTTP client's callback queue, through the content data of its own request (which locks the
// beacon store). Ownership: shares its collaborators; the region is an immutable shared value.
class WFBeaconMessage : public std::enable_shared_from_this<WFBeaconMessage> {
 public:
  // Called with the answer object (nothing when there is none) once a shown-or-not decision on
  // an answer has been made; not called when the answer is dropped.
  using ContentCompletion = std::function<void(std::optional<nlohmann::json> answer)>;

  WFBeaconMessage(std::shared_ptr<WFBeaconsConfig> config, std::shared_ptr<WFSettings> settings,
                  wrenfeather::platform::BeaconRegionPtr region,
                  std::shared_ptr<WFNotificationHelper> notificationHelper,
                  std::shared_ptr<WFURLBuilder> urlBuilder,
                  std::shared_ptr<WFURLSession> urlSession,
                  std::shared_ptr<WFPayloadBuilder> payloadBuilder);

  // The per-callback decision. REQUIRES: main thread; `beacons` not empty.
  void filterBeaconsForContent(const std::vector<wrenfeather::platform::Beacon>& beacons,
                               ContentCompletion completion);
  // The beacons of known accuracy whose accuracy is the smallest (ties all count); possibly none.
  static std::vector<wrenfeather::platform::Beacon> getClosestBeaconArray(
      const std::vector<wrenfeather::platform::Beacon>& beacons);
  // Tries the beacons in order; true when a request was sent. Clears `isBeaconsInCoolOff` at the
  // first beacon out of cool-off.
  bool getContentForValidBeacon(const std::vector<wrenfeather::platform::Beacon>& beacons,
                                bool& isBeaconsInCoolOff, const ContentCompletion& completion);
  // Builds and sends the content request for `data`.
  void requestContentForBeaconData(const std::shared_ptr<WFBeaconContentData>& data,
                                   ContentCompletion completion);
  // "getContent", "ibeacons" and "contentType".
  void configureContentRequest(nlohmann::json& body, WFBeaconContentData& data);
  // Notifications on and the limit not reached (the limit test runs only with notifications on).
  bool isShowMessage(WFBeaconContentData& data);
  // Shows the answer's message when it holds a template for this project key.
  void parseContentResponse(const std::optional<nlohmann::json>& answer,
                            const std::shared_ptr<WFBeaconContentData>& data);
  // Shows the notification, then counts it for the rule.
  void displayLocalNotification(const std::optional<std::string>& text,
                                const std::optional<std::string>& phash,
                                const std::optional<std::string>& sound,
                                const std::optional<nlohmann::json>& metadata,
                                const std::shared_ptr<WFBeaconContentData>& data);
  // Clears the cool-off flag. REQUIRES: main thread.
  void didExitRegion();

  bool isBeaconsInCooloff() const { return isBeaconsInCooloff_; }
  // The content data of the latest lookup (main thread).
  const std::shared_ptr<WFBeaconContentData>& beaconData() const { return beaconData_; }
  const wrenfeather::platform::BeaconRegionPtr& region() const { return region_; }

 private:
  void handleAnswer(const std::optional<nlohmann::json>& answer,
                    const wrenfeather::platform::ErrorPtr& error,
                    const std::shared_ptr<WFBeaconContentData>& data,
                    const ContentCompletion& completion);

  // The flag and the latest content data are the main thread's: asserts that the caller runs
  // there.
  static void assertOnMainThread();

  bool isBeaconsInCooloff_ = false;
  std::shared_ptr<WFBeaconContentData> beaconData_;
  std::shared_ptr<WFBeaconsConfig> config_;
  std::shared_ptr<WFSettings> settings_;
  wrenfeather::platform::BeaconRegionPtr region_;
  std::shared_ptr<WFNotificationHelper> notificationHelper_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
};
