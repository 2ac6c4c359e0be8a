/*
 * Shows a local notification immediately and picks the sound for a message. The sound lookup digs
 * a name out of the percent-encoded JSON in the message, accepts it only if the main bundle holds
 * a matching file, and otherwise falls back to the default sound name.
 */
#include "Modules/Notification/WFNotificationHelper.h"

#include <utility>

#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Core/Logging/WFLog.h"
#include "Modules/Notification/WFNotificationConstants.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"

namespace {

constexpr const char* kMessageContentKey = "messagecontent";
constexpr const char* kSoundKey = "sound";

// The name comes from the service: it may name a resource of the bundle, never a path.
bool isPlainResourceName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL character in the search set; built from the bare literal,
  // the string would end before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Gives the requested sound name, or nothing as soon as one step fails: no object, no text,
// undecodable text, or JSON without a textual sound.
std::optional<std::string> soundName(const nlohmann::json& messageData) {
  if (!messageData.is_object()) return std::nullopt;
  const auto content = messageData.find(kMessageContentKey);
  if (content == messageData.end() || !content->is_string()) return std::nullopt;
  const auto decoded = wf_stringByRemovingPercentEncoding(content->get<std::string>());
  if (!decoded || decoded->empty()) return std::nullopt;
  const nlohmann::json parsed = wf_dictionaryWithJSON(*decoded);
  if (!parsed.is_object()) return std::nullopt;
  const auto sound = parsed.find(kSoundKey);
  if (sound == parsed.end() || !sound->is_string()) return std::nullopt;
  return sound->get<std::string>();
}

}  // namespace

WFNotificationHelper::WFNotificationHelper(
    std::shared_ptr<wrenfeather::platform::Application> application)
    : application_(std::move(application)) {}

void WFNotificationHelper::displayLocalNotification(
    const std::optional<std::string>& text, const std::optional<std::string>& phash,
    const std::optional<std::string>& sound, const std::optional<nlohmann::json>& metadata) const {
  wrenfeather::platform::LocalNotification notification;
  notification.fireDate = wrenfeather::platform::Clock::shared()->now();
  notification.timeZone = wrenfeather::platform::kLocalNotificationDefaultTimeZone;
  notification.alertBody = text;
  notification.soundName = sound;
  nlohmann::json userInfo = nlohmann::json::object();
  if (metadata && metadata->is_object()) userInfo = *metadata;
  // Written after the metadata is copied, so a given phash replaces an entry the metadata has
  // under the same key.
  if (phash) userInfo[WF_NOTIFICATION_KEY_PHASH] = *phash;
  notification.userInfo = std::move(userInfo);

  // The block holds its own reference to the application and not to this helper, so it can still
  // run after the helper is destroyed.
  wrenfeather::platform::Dispatch::mainQueue()->async(
      [application = application_, notification = std::move(notification)] {
        if (application) application->scheduleLocalNotification(notification);
      });
}

std::string WFNotificationHelper::getNotificationSoundFromMessageData(
    const nlohmann::json& messageData) const {
  const auto name = soundName(messageData);
  // A message that names no sound is normal and gets the default without an error in the log.
  if (!name) return wrenfeather::platform::kLocalNotificationDefaultSoundName;
  if (isPlainResourceName(*name)) {
    const auto bundle = wrenfeather::platform::Bundle::main();
    // The order decides when both files exist: "chime" gives "chime.wav", and "chime.caf" only if
    // there is no wav.
    for (const char* type : {"wav", "caf"}) {
      if (bundle && bundle->pathForResource(*name, type)) return *name + "." + type;
    }
  }
  WFLogMessage(WFLogLevelError, "Notification sound with filename \"" + *name +
                                    "\" in app bundle. Using default sound instead.");
  return wrenfeather::platform::kLocalNotificationDefaultSoundName;
}
