#include "Modules/Location/Beacons/WFBeaconMessage.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Networking/WFURLSession.h"
#include "Modules/Location/Beacons/WFBeaconContentData.h"
#include "Modules/Location/Beacons/WFBeaconValues.h"
#include "Modules/Location/Beacons/WFBeaconsConfig.h"
#include "Modules/Notification/WFMessageContent.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"

using nlohmann::json;

namespace {

constexpr double kUnknownAccuracy = -1.0;

std::string errorText(const wrenfeather::platform::ErrorPtr& error) {
  return error ? error->description : "(null)";
}

}  // namespace

WFBeaconMessage::WFBeaconMessage(std::shared_ptr<WFBeaconsConfig> config,
                                 std::shared_ptr<WFSettings> settings,
                                 wrenfeather::platform::BeaconRegionPtr region,
                                 std::shared_ptr<WFNotificationHelper> notificationHelper,
                                 std::shared_ptr<WFURLBuilder> urlBuilder,
                                 std::shared_ptr<WFURLSession> urlSession,
                                 std::shared_ptr<WFPayloadBuilder> payloadBuilder)
    : config_(std::move(config)),
      settings_(std::move(settings)),
      region_(std::move(region)),
      notificationHelper_(std::move(notificationHelper)),
      urlBuilder_(std::move(urlBuilder)),
      urlSession_(std::move(urlSession)),
      payloadBuilder_(std::move(payloadBuilder)) {}

void WFBeaconMessage::filterBeaconsForContent(
    const std::vector<wrenfeather::platform::Beacon>& beacons, ContentCompletion completion) {
  assertOnMainThread();
  if (isBeaconsInCooloff_) return;
  const std::vector<wrenfeather::platform::Beacon> closest = getClosestBeaconArray(beacons);
  isBeaconsInCooloff_ = true;
  if (getContentForValidBeacon(closest, isBeaconsInCooloff_, completion)) return;

  // Then the others, in the callback's order. Closest beacons are told apart by their identity
  // (UUID, major, minor): a callback holds each beacon once.
  std::vector<wrenfeather::platform::Beacon> others;
  for (const auto& beacon : beacons) {
    const bool isClosest = std::any_of(closest.begin(), closest.end(), [&](const auto& c) {
      return c.proximityUUID == beacon.proximityUUID && c.major == beacon.major &&
             c.minor == beacon.minor && c.accuracy == beacon.accuracy;
    });
    if (!isClosest) others.push_back(beacon);
  }
  if (getContentForValidBeacon(others, isBeaconsInCooloff_, completion)) return;
  if (completion) completion(std::nullopt);
}

std::vector<wrenfeather::platform::Beacon> WFBeaconMessage::getClosestBeaconArray(
    const std::vector<wrenfeather::platform::Beacon>& beacons) {
  std::optional<double> smallest;
  for (const auto& beacon : beacons) {
    if (beacon.accuracy == kUnknownAccuracy) continue;
    if (!smallest || beacon.accuracy < *smallest) smallest = beacon.accuracy;
  }
  std::vector<wrenfeather::platform::Beacon> closest;
  if (!smallest) return closest;
  for (const auto& beacon : beacons) {
    if (beacon.accuracy != kUnknownAccuracy && beacon.accuracy == *smallest) {
      closest.push_back(beacon);
    }
  }
  return closest;
}

bool WFBeaconMessage::getContentForValidBeacon(
    const std::vector<wrenfeather::platform::Beacon>& beacons, bool& isBeaconsInCoolOff,
    const ContentCompletion& completion) {
  assertOnMainThread();
  for (const auto& beacon : beacons) {
    beaconData_ = config_->getBeaconContentData(beacon);
    if (beaconData_->isInCoolOff()) continue;
    isBeaconsInCoolOff = false;
    if (!beaconData_->withinRange()) continue;
    beaconData_->enableCoolOff();
    requestContentForBeaconData(beaconData_, completion);
    return true;
  }
  return false;
}

void WFBeaconMessage::requestContentForBeaconData(const std::shared_ptr<WFBeaconContentData>& data,
                                                  ContentCompletion completion) {
  if (!urlBuilder_ || !urlSession_) return;
  const std::string url = urlBuilder_->beaconContentURL();
  json body = json::object();
  configureContentRequest(body, *data);
  json payload = body;
  if (payloadBuilder_) {
    payload = payloadBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
      options.setBody(body);
      options.setIncludeDeviceData(true);
      options.setDeviceDataKey(WFDeviceDataKeyDeviceData);
    });
  }
  WFLogMessage(WFLogLevelDebug, "Beacon Data content request");
  // The handler keeps this request's content data: later lookups replace beaconData_.
  std::weak_ptr<WFBeaconMessage> weakSelf = weak_from_this();
  urlSession_->POSTWithJSONResponse(
      url, payload, false,
      [weakSelf, data, completion = std::move(completion)](std::optional<json> answer, long,
                                                           wrenfeather::platform::ErrorPtr error) {
        if (auto self = weakSelf.lock()) self->handleAnswer(answer, error, data, completion);
      });
}

void WFBeaconMessage::handleAnswer(const std::optional<json>& answer,
                                   const wrenfeather::platform::ErrorPtr& error,
                                   const std::shared_ptr<WFBeaconContentData>& data,
                                   const ContentCompletion& completion) {
  if (!isShowMessage(*data)) return;
  if (error) {
    WFLogMessage(WFLogLevelDebug, "Error getting beacon content from server: " + errorText(error));
    if (data->defaultMessage()) {
      displayLocalNotification(*data->defaultMessage(), std::nullopt, std::nullopt, std::nullopt,
                               data);
    }
  } else {
    parseContentResponse(answer, data);
  }
  if (completion) completion(answer);
}

void WFBeaconMessage::configureContentRequest(json& body, WFBeaconContentData& data) {
  body["getContent"] = isShowMessage(data);
  json beacon = json::object();
  if (const auto& ranged = data.beacon()) {
    beacon[WFBeaconsConfig::uuidKey()] = wrenfeather::asciiUpper(ranged->proximityUUID);
    beacon[WFBeaconsConfig::majorKey()] = ranged->major;
    beacon[WFBeaconsConfig::minorKey()] = ranged->minor;
  }
  body["ibeacons"] = json::array({beacon});
  auto application = wrenfeather::platform::Application::shared();
  const bool active = application && application->applicationState() ==
                                         wrenfeather::platform::ApplicationState::Active;
  body["contentType"] = active ? "interstitial, local" : "local";
}

// Not a pure query: the limit test may start a new counting period.
bool WFBeaconMessage::isShowMessage(WFBeaconContentData& data) {
  return config_->isNotify() && !data.isMessageLimitReached();
}

// An answer without usable content shows nothing and leaves the count alone; the rule's default
// message belongs to the error path.
void WFBeaconMessage::parseContentResponse(const std::optional<json>& answer,
                                           const std::shared_ptr<WFBeaconContentData>& data) {
  auto content = WFMessageContent::initContentWithResponse(answer ? *answer : json(), settings_,
                                                           notificationHelper_);
  if (content) {
    WFLogMessage(WFLogLevelDebug, "Beacon Content available, displaying message");
    displayLocalNotification(content->pushText(), content->phash(), content->sound(),
                             content->metadata(), data);
  } else {
    WFLogMessage(WFLogLevelDebug, "Beacon Content not available and no default message");
  }
}

void WFBeaconMessage::displayLocalNotification(const std::optional<std::string>& text,
                                               const std::optional<std::string>& phash,
                                               const std::optional<std::string>& sound,
                                               const std::optional<json>& metadata,
                                               const std::shared_ptr<WFBeaconContentData>& data) {
  if (notificationHelper_)
    notificationHelper_->displayLocalNotification(text, phash, sound, metadata);
  // Counted through the request's own data, since beaconData_ may already describe another beacon.
  data->incrementMessageCount();
}

void WFBeaconMessage::didExitRegion() {
  assertOnMainThread();
  isBeaconsInCooloff_ = false;
}

void WFBeaconMessage::assertOnMainThread() {
  assert(wrenfeather::platform::Dispatch::isMainThread() &&
         "beacon message state touched off the main thread");
}
