/*
 * Holds a snapshot of nine notification settings and converts it to and from a JSON dictionary of
 * texts. Reading pulls each entry out as optional text and passes it through a string-to-enum
 * converter; writing uses the opposite converters with the same keys. Unrecognised input never
 * fails but becomes the undetermined or unknown value. Equality and hash cover all nine fields, so
 * a change in one of them makes two snapshots differ, which is what the remote notification
 * service relies on to decide whether to register again.
 */
#include "Modules/Notification/WFUserNotificationSettings.h"

namespace {

// Shared by the reading constructor and toDictionary, so both directions agree on the names. They
// also go out in the registration request, so changing one changes what the server receives.
constexpr const char* kAuthorisation = "authorisation";
constexpr const char* kAlert = "alert";
constexpr const char* kBadge = "badge";
constexpr const char* kSound = "sound";
constexpr const char* kSilentPush = "silent_push";
constexpr const char* kNotificationCentre = "notification_centre";
constexpr const char* kLockScreen = "lock_screen";
constexpr const char* kCarPlay = "carplay";
constexpr const char* kAlertStyle = "alert_style";

// The entry as text; anything else counts as no text.
std::optional<std::string> textEntry(const nlohmann::json& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  const auto found = dictionary.find(key);
  // A value of the wrong type is treated like a missing one instead of being converted: {"alert":
  // true} yields no text and so reads as unknown, not as enabled.
  if (found == dictionary.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Seven of the nine parameters share one enum type, so the compiler does not notice two swapped
// arguments. The order is sound, badge, alert, which is not the order of the dictionary keys.
WFUserNotificationSettings::WFUserNotificationSettings(
    WFAuthorisationStatus authorisationStatus, WFNotificationSetting sound,
    WFNotificationSetting badge, WFNotificationSetting alert, WFNotificationSetting silentPush,
    WFNotificationSetting notificationCentre, WFNotificationSetting lockScreen,
    WFNotificationSetting carPlay, WFAlertStyle alertStyle)
    : authorisationStatus_(authorisationStatus),
      sound_(sound),
      badge_(badge),
      alertSetting_(alert),
      silentPush_(silentPush),
      notificationCentre_(notificationCentre),
      lockScreen_(lockScreen),
      carPlay_(carPlay),
      alertStyle_(alertStyle) {}

WFUserNotificationSettings WFUserNotificationSettings::settingsWithAuthorisation(
    WFAuthorisationStatus authorisationStatus, WFNotificationSetting sound,
    WFNotificationSetting badge, WFNotificationSetting alert, WFNotificationSetting silentPush,
    WFNotificationSetting notificationCentre, WFNotificationSetting lockScreen,
    WFNotificationSetting carPlay, WFAlertStyle alertStyle) {
  return WFUserNotificationSettings(authorisationStatus, sound, badge, alert, silentPush,
                                    notificationCentre, lockScreen, carPlay, alertStyle);
}

// Delegates to the constructor above, so the entries are listed in its parameter order. An empty
// dictionary, or JSON that is no object, gives a valid value with the status not determined and
// everything else unknown.
WFUserNotificationSettings::WFUserNotificationSettings(const nlohmann::json& dictionary)
    : WFUserNotificationSettings(
          stringToAuthorisationStatus(textEntry(dictionary, kAuthorisation)),
          stringToNotificationSetting(textEntry(dictionary, kSound)),
          stringToNotificationSetting(textEntry(dictionary, kBadge)),
          stringToNotificationSetting(textEntry(dictionary, kAlert)),
          stringToNotificationSetting(textEntry(dictionary, kSilentPush)),
          stringToNotificationSetting(textEntry(dictionary, kNotificationCentre)),
          stringToNotificationSetting(textEntry(dictionary, kLockScreen)),
          stringToNotificationSetting(textEntry(dictionary, kCarPlay)),
          stringToAlertStyle(textEntry(dictionary, kAlertStyle))) {}

WFUserNotificationSettings WFUserNotificationSettings::settingsFromDictionary(
    const nlohmann::json& dictionary) {
  return WFUserNotificationSettings(dictionary);
}

nlohmann::json WFUserNotificationSettings::toDictionary() const {
  // Each inner pair starts with a string, which makes nlohmann::json build an object rather than
  // an array of arrays. All nine keys are written even for unknown values, so a reader need not
  // tell a missing entry from an unknown one.
  return {
      {kAuthorisation, authorisationStatusToString(authorisationStatus_)},
      {kAlert, notificationSettingToString(alertSetting_)},
      {kBadge, notificationSettingToString(badge_)},
      {kSound, notificationSettingToString(sound_)},
      {kSilentPush, notificationSettingToString(silentPush_)},
      {kNotificationCentre, notificationSettingToString(notificationCentre_)},
      {kLockScreen, notificationSettingToString(lockScreen_)},
      {kCarPlay, notificationSettingToString(carPlay_)},
      {kAlertStyle, alertStyleToString(alertStyle_)},
  };
}

// Needs both a permission and a place to appear. Provisional authorisation with only the
// notification centre enabled gives true; full authorisation with only sound and badge enabled
// gives false, as neither shows a message. Unknown and not supported count as not enabled.
bool WFUserNotificationSettings::willNotificationsBeVisible() const {
  if (authorisationStatus_ != WFAuthorisationStatusProvisional &&
      authorisationStatus_ != WFAuthorisationStatusAuthorised) {
    return false;
  }
  return lockScreen_ == WFNotificationSettingEnabled ||
         notificationCentre_ == WFNotificationSettingEnabled ||
         alertSetting_ == WFNotificationSettingEnabled;
}

bool WFUserNotificationSettings::isProvisionallyAuthorised() const {
  return authorisationStatus_ == WFAuthorisationStatusProvisional;
}

// Compares exact values, not their effect: unknown and disabled differ although neither shows
// anything. A field added to the class belongs here, in hash() and in toDictionary(), or a change
// to it would go unnoticed.
bool WFUserNotificationSettings::isEqualToSettings(const WFUserNotificationSettings& other) const {
  return authorisationStatus_ == other.authorisationStatus_ && sound_ == other.sound_ &&
         badge_ == other.badge_ && alertSetting_ == other.alertSetting_ &&
         silentPush_ == other.silentPush_ && notificationCentre_ == other.notificationCentre_ &&
         lockScreen_ == other.lockScreen_ && carPlay_ == other.carPlay_ &&
         alertStyle_ == other.alertStyle_;
}

bool WFUserNotificationSettings::isEqualToSettings(
    const std::optional<WFUserNotificationSettings>& other) const {
  // An absent value equals nothing, not even settings that are all unknown. The first settings
  // check therefore finds a difference when none have been registered.
  return other && isEqualToSettings(*other);
}

// Combines the same fields as isEqualToSettings, so equal settings have equal hashes. Multiplying
// by 31 before each addition makes the position count: starting from 1, the values 2 then 1 give
// 33 and then 1024, while 1 then 2 give 32 and then 994. The arithmetic is unsigned, so overflow
// simply wraps around.
std::uint64_t WFUserNotificationSettings::hash() const {
  std::uint64_t h = 1;
  for (const std::int64_t field :
       {static_cast<std::int64_t>(authorisationStatus_), static_cast<std::int64_t>(sound_),
        static_cast<std::int64_t>(badge_), static_cast<std::int64_t>(alertSetting_),
        static_cast<std::int64_t>(silentPush_), static_cast<std::int64_t>(notificationCentre_),
        static_cast<std::int64_t>(lockScreen_), static_cast<std::int64_t>(carPlay_),
        static_cast<std::int64_t>(alertStyle_)}) {
    h = 31 * h + static_cast<std::uint64_t>(field);
  }
  return h;
}

// Matches are exact and case-sensitive: "Authorised" ends as not determined. The text
// "not_determined" needs no test of its own because the final return already yields that value.
WFAuthorisationStatus WFUserNotificationSettings::stringToAuthorisationStatus(
    const std::optional<std::string>& text) {
  if (!text) return WFAuthorisationStatusNotDetermined;
  if (*text == "authorised") return WFAuthorisationStatusAuthorised;
  if (*text == "provisional") return WFAuthorisationStatusProvisional;
  if (*text == "denied") return WFAuthorisationStatusDenied;
  if (*text == "prompted") return WFAuthorisationStatusPrompted;
  return WFAuthorisationStatusNotDetermined;
}

std::string WFUserNotificationSettings::authorisationStatusToString(WFAuthorisationStatus status) {
  switch (status) {
    case WFAuthorisationStatusPrompted:
      return "prompted";
    case WFAuthorisationStatusDenied:
      return "denied";
    case WFAuthorisationStatusAuthorised:
      return "authorised";
    case WFAuthorisationStatusProvisional:
      return "provisional";
    case WFAuthorisationStatusNotDetermined:
    // Also catches a number outside the enum, for instance one cast from an integer, so that the
    // function returns a text for every input.
    default:
      return "not_determined";
  }
}

// "not_supported" and "disabled" stay separate values, so a setting the device lacks is not
// confused with one that is switched off. Missing or unrecognised text gives unknown, as does
// "unknown" itself.
WFNotificationSetting WFUserNotificationSettings::stringToNotificationSetting(
    const std::optional<std::string>& text) {
  if (!text) return WFNotificationSettingUnknown;
  if (*text == "enabled") return WFNotificationSettingEnabled;
  if (*text == "disabled") return WFNotificationSettingDisabled;
  if (*text == "not_supported") return WFNotificationSettingNotSupported;
  return WFNotificationSettingUnknown;
}

// The inverse of the converter above for the four named values: each text written here is read
// back as the same setting. The two must be changed together.
std::string WFUserNotificationSettings::notificationSettingToString(WFNotificationSetting setting) {
  switch (setting) {
    case WFNotificationSettingNotSupported:
      return "not_supported";
    case WFNotificationSettingDisabled:
      return "disabled";
    case WFNotificationSettingEnabled:
      return "enabled";
    case WFNotificationSettingUnknown:
    default:
      return "unknown";
  }
}

// "none" is a real style, distinct from having no entry: the text "none" gives the none style,
// while a missing entry gives unknown.
WFAlertStyle WFUserNotificationSettings::stringToAlertStyle(
    const std::optional<std::string>& text) {
  if (!text) return WFAlertStyleUnknown;
  if (*text == "banner") return WFAlertStyleBanner;
  if (*text == "none") return WFAlertStyleNone;
  if (*text == "alert") return WFAlertStyleAlert;
  return WFAlertStyleUnknown;
}

// Writes the texts that stringToAlertStyle accepts, with "unknown" for whatever is not one of the
// three named styles; that text falls through to unknown again when read.
std::string WFUserNotificationSettings::alertStyleToString(WFAlertStyle style) {
  switch (style) {
    case WFAlertStyleNone:
      return "none";
    case WFAlertStyleBanner:
      return "banner";
    case WFAlertStyleAlert:
      return "alert";
    case WFAlertStyleUnknown:
    default:
      return "unknown";
  }
}
