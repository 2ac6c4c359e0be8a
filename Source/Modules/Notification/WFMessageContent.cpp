/*
 * Turns a service answer into an immutable message content object. The factory first checks that
 * the answer is addressed to the stored project key, and only then reads the fields. Push text and
 * metadata are percent-decoded here, while the sound is resolved by the notification helper from
 * the same message object. A field that is missing or malformed leaves its default and does not
 * reject the answer.
 */
#include "Modules/Notification/WFMessageContent.h"

#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSDictionary+WFValues.h"
#include "Categories/NSObject+WFDescription.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Platform/Application.h"

namespace {

constexpr const char* kMessageKey = "message";
constexpr const char* kAppKeyKey = "appkey";
constexpr const char* kPushTextKey = "pushtext";
constexpr const char* kPhashKey = "phash";
constexpr const char* kMessageContentKey = "messagecontent";

using wrenfeather::jsonMember;
using wrenfeather::jsonText;

}  // namespace

WFMessageContent::WFMessageContent(std::shared_ptr<WFSettings> settings,
                                   std::shared_ptr<WFNotificationHelper> notificationHelper)
    : settings_(std::move(settings)), notificationHelper_(std::move(notificationHelper)) {}

std::shared_ptr<WFMessageContent> WFMessageContent::initContentWithResponse(
    const nlohmann::json& response, std::shared_ptr<WFSettings> settings,
    std::shared_ptr<WFNotificationHelper> notificationHelper) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<WFMessageContent> content(
      new WFMessageContent(std::move(settings), std::move(notificationHelper)));
  if (!content->isTemplateMessageExist(response)) {
    WFLogMessage(WFLogLevelDebug, "No message template found in JSON payload", response);
    return nullptr;
  }

  // The check above succeeds only after jsonMember has found this member, so the pointer is not
  // null here.
  const nlohmann::json& message = *jsonMember(response, kMessageKey);
  if (auto pushText = jsonText(jsonMember(message, kPushTextKey))) {
    content->pushText_ = wf_stringByRemovingPercentEncoding(*pushText);
  }
  content->phash_ = jsonText(jsonMember(message, kPhashKey));
  content->sound_ = content->notificationHelper_
                        ? content->notificationHelper_->getNotificationSoundFromMessageData(message)
                        : std::string(wrenfeather::platform::kLocalNotificationDefaultSoundName);

  const auto encoded = jsonText(jsonMember(message, kMessageContentKey));
  // Percent decoding has to come before parsing: %7B%22a%22%3A1%7D first becomes {"a":1}, which is
  // then an object. When either step fails, the metadata stays an empty object and the content is
  // still returned.
  if (encoded && !encoded->empty()) {
    const auto decoded = wf_stringByRemovingPercentEncoding(*encoded);
    if (!decoded || decoded->empty()) {
      WFLogMessage(WFLogLevelError, "Couldn't remove percent encoding on metadata", *encoded);
    } else {
      nlohmann::json parsed = wf_dictionaryWithJSON(*decoded);
      if (parsed.is_object()) {
        content->metadata_ = std::move(parsed);
      } else {
        WFLogMessage(WFLogLevelError, "Couldn't parse metadata JSON into dictionary object",
                     *decoded);
      }
    }
  }
  return content;
}

bool WFMessageContent::isTemplateMessageExist(const nlohmann::json& response) const {
  const nlohmann::json* message = jsonMember(response, kMessageKey);
  if (!message) {
    WFLogMessage(WFLogLevelDebug, "Could not parse the message data: " + wf_description(response));
    return false;
  }
  const auto appKey = jsonText(jsonMember(*message, kAppKeyKey));
  if (!appKey) return false;
  // Without a settings store or a stored key, no answer matches.
  const auto stored = settings_ ? settings_->appKey() : std::nullopt;
  return stored && *stored == *appKey;
}
