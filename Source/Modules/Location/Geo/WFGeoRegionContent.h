#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class WFNotificationHelper;
class WFPayloadBuilder;
class WFSettings;
class WFURLBuilder;
class WFURLSession;

namespace wrenfeather::platform {
class Application;
}  // namespace wrenfeather::platform

// Reports one geofence transition to the service and shows the message the service may return
// for it as a local notification at once. Keeps no state between calls and logs nothing itself.
//
// Threads: a report starts on the caller's thread (the main thread); its answer is handled on the
// HTTP callback queue, and the notification is scheduled on the main queue by the helper.
// Ownership: owns its collaborators; the request holds the sender until its answer has run.
class WFGeoRegionContent : public std::enable_shared_from_this<WFGeoRegionContent> {
 public:
  // `application` is not used.
  WFGeoRegionContent(std::shared_ptr<WFSettings> settings,
                     std::shared_ptr<wrenfeather::platform::Application> application,
                     std::shared_ptr<WFNotificationHelper> notificationHelper,
                     std::shared_ptr<WFURLBuilder> urlBuilder,
                     std::shared_ptr<WFURLSession> urlSession,
                     std::shared_ptr<WFPayloadBuilder> payloadBuilder);

  // Posts {"getContent": true, "geoRegion": {"segmentId", "status"}} with the device data under
  // "deviceData" and no basic data. Without a segment id nothing is sent.
  void displayNotificationForCobblethorneId(const std::optional<nlohmann::json>& segmentId,
                                            const std::string& transition);
  // Shows the answer's message template when it names this application's project key.
  void parseNotificationContent(const nlohmann::json& response);
  void displayLocalNotification(const std::optional<std::string>& pushText,
                                const std::optional<std::string>& phash,
                                const std::optional<std::string>& sound,
                                const std::optional<nlohmann::json>& metadata);

 private:
  const std::shared_ptr<WFSettings> settings_;
  const std::shared_ptr<WFNotificationHelper> notificationHelper_;
  const std::shared_ptr<WFURLBuilder> urlBuilder_;
  const std::shared_ptr<WFURLSession> urlSession_;
  const std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
};
