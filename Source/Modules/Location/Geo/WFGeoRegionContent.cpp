#include "Modules/Location/Geo/WFGeoRegionContent.h"

#include <utility>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Modules/Notification/WFMessageContent.h"
#include "Modules/Notification/WFNotificationHelper.h"

WFGeoRegionContent::WFGeoRegionContent(
    std::shared_ptr<WFSettings> settings,
    std::shared_ptr<wrenfeather::platform::Application> /*application*/,
    std::shared_ptr<WFNotificationHelper> notificationHelper,
    std::shared_ptr<WFURLBuilder> urlBuilder, std::shared_ptr<WFURLSession> urlSession,
    std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : settings_(std::move(settings)),
      notificationHelper_(std::move(notificationHelper)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)) {}

void WFGeoRegionContent::displayNotificationForCobblethorneId(
    const std::optional<nlohmann::json>& segmentId, const std::string& transition) {
  if (!segmentId || !urlBuilder_ || !urlSession_ || !payloadBuilder_) return;
  const auto url = urlBuilder_->geoContentURL();
  const auto body = payloadBuilder_->payloadWithOptions([&](WFPayloadOptions& options) {
    options.setBody(nlohmann::json{
        {"getContent", true}, {"geoRegion", {{"segmentId", *segmentId}, {"status", transition}}}});
    options.setIncludeDeviceData(true);
    options.setDeviceDataKey(WFDeviceDataKeyDeviceData);
  });
  auto self = weak_from_this().lock();  // held until the answer has run
  urlSession_->POSTWithJSONResponse(
      url, body, false,
      [self](std::optional<nlohmann::json> answer, long, wrenfeather::platform::ErrorPtr error) {
        if (!self || !answer || error) return;
        try {
          self->parseNotificationContent(*answer);
        } catch (const std::exception& failure) {
          WFLogMessage(WFLogLevelError,
                       std::string("Geofence content could not be shown: ") + failure.what());
        }
      });
}

void WFGeoRegionContent::parseNotificationContent(const nlohmann::json& response) {
  // Nothing without a template naming this application's project key.
  const auto content =
      WFMessageContent::initContentWithResponse(response, settings_, notificationHelper_);
  if (!content) return;
  displayLocalNotification(content->pushText(), content->phash(), content->sound(),
                           content->metadata());
}

// Absent fields are passed on as nullopt, leaving their treatment to the helper; without a helper
// the content is dropped.
void WFGeoRegionContent::displayLocalNotification(const std::optional<std::string>& pushText,
                                                  const std::optional<std::string>& phash,
                                                  const std::optional<std::string>& sound,
                                                  const std::optional<nlohmann::json>& metadata) {
  if (notificationHelper_)
    notificationHelper_->displayLocalNotification(pushText, phash, sound, metadata);
}
