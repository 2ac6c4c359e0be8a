#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

// Whether notifications are authorised. Values outside the table may be stored.
enum WFAuthorisationStatus : std::int64_t {
  WFAuthorisationStatusPrompted = -1,  // the system prompt was requested, outcome not known yet
  WFAuthorisationStatusNotDetermined = 0,
  WFAuthorisationStatusDenied = 1,
  WFAuthorisationStatusAuthorised = 2,
  WFAuthorisationStatusProvisional = 3,
};

// How one way of showing notifications is set.
enum WFNotificationSetting : std::int64_t {
  WFNotificationSettingUnknown = -1,
  WFNotificationSettingNotSupported = 0,  // by the device or the platform
  WFNotificationSettingDisabled = 1,
  WFNotificationSettingEnabled = 2,
};

enum WFAlertStyle : std::int64_t {
  WFAlertStyleUnknown = -1,
  WFAlertStyleNone = 0,
  WFAlertStyleBanner = 1,
  WFAlertStyleAlert = 2,
};

// What the user allows the application to do with notifications: a plain value of nine signed
// integers, stored unchanged (no range checks). Its dictionary form holds nine text entries and
// is what the settings file keeps and device registration sends. Not thread-safe as an object;
// copies are independent.
class WFUserNotificationSettings {
 public:
  // Every field 0.
  WFUserNotificationSettings() = default;
  WFUserNotificationSettings(WFAuthorisationStatus authorisationStatus, WFNotificationSetting sound,
                             WFNotificationSetting badge, WFNotificationSetting alert,
                             WFNotificationSetting silentPush,
                             WFNotificationSetting notificationCentre,
                             WFNotificationSetting lockScreen, WFNotificationSetting carPlay,
                             WFAlertStyle alertStyle);
  static WFUserNotificationSettings settingsWithAuthorisation(
      WFAuthorisationStatus authorisationStatus, WFNotificationSetting sound,
      WFNotificationSetting badge, WFNotificationSetting alert, WFNotificationSetting silentPush,
      WFNotificationSetting notificationCentre, WFNotificationSetting lockScreen,
      WFNotificationSetting carPlay, WFAlertStyle alertStyle);

  // Reads the nine keys with the text conversions below; a missing key, a value that is not
  // text, or a `dictionary` that is not an object reads as the conversions' fallback.
  explicit WFUserNotificationSettings(const nlohmann::json& dictionary);
  static WFUserNotificationSettings settingsFromDictionary(const nlohmann::json& dictionary);
  // Exactly nine entries, all text.
  nlohmann::json toDictionary() const;

  // Authorised or provisional, and enabled on the lock screen, in the notification centre or as
  // alerts.
  bool willNotificationsBeVisible() const;
  bool isProvisionallyAuthorised() const;

  // All nine fields equal, in field order; nothing is never equal.
  bool isEqualToSettings(const WFUserNotificationSettings& other) const;
  bool isEqualToSettings(const std::optional<WFUserNotificationSettings>& other) const;
  // Equality with any value: only settings (or present optional settings) can be equal.
  template <typename T>
  bool isEqual(const T& other) const {
    if constexpr (std::is_same_v<T, WFUserNotificationSettings>) {
      return &other == this || isEqualToSettings(other);
    } else if constexpr (std::is_same_v<T, std::optional<WFUserNotificationSettings>>) {
      return isEqualToSettings(other);
    } else {
      return false;
    }
  }
  bool operator==(const WFUserNotificationSettings& other) const {
    return isEqualToSettings(other);
  }
  // h = 1, then h = 31 * h + field for each field in order, wrapping; equal values hash equal.
  std::uint64_t hash() const;

  // Text forms. Value to text: a value outside its table gives "not_determined" (status) or
  // "unknown". Text to value, exact and case-sensitive: any other text, or none, gives 0 (status)
  // or -1.
  static WFAuthorisationStatus stringToAuthorisationStatus(const std::optional<std::string>& text);
  static std::string authorisationStatusToString(WFAuthorisationStatus status);
  static WFNotificationSetting stringToNotificationSetting(const std::optional<std::string>& text);
  static std::string notificationSettingToString(WFNotificationSetting setting);
  static WFAlertStyle stringToAlertStyle(const std::optional<std::string>& text);
  static std::string alertStyleToString(WFAlertStyle style);

  WFAuthorisationStatus authorisationStatus() const { return authorisationStatus_; }
  void setAuthorisationStatus(WFAuthorisationStatus value) { authorisationStatus_ = value; }
  WFNotificationSetting sound() const { return sound_; }
  void setSound(WFNotificationSetting value) { sound_ = value; }
  WFNotificationSetting badge() const { return badge_; }
  void setBadge(WFNotificationSetting value) { badge_ = value; }
  WFNotificationSetting alertSetting() const { return alertSetting_; }
  void setAlertSetting(WFNotificationSetting value) { alertSetting_ = value; }
  WFNotificationSetting silentPush() const { return silentPush_; }
  void setSilentPush(WFNotificationSetting value) { silentPush_ = value; }
  WFNotificationSetting notificationCentre() const { return notificationCentre_; }
  void setNotificationCentre(WFNotificationSetting value) { notificationCentre_ = value; }
  WFNotificationSetting lockScreen() const { return lockScreen_; }
  void setLockScreen(WFNotificationSetting value) { lockScreen_ = value; }
  WFNotificationSetting carPlay() const { return carPlay_; }
  void setCarPlay(WFNotificationSetting value) { carPlay_ = value; }
  WFAlertStyle alertStyle() const { return alertStyle_; }
  void setAlertStyle(WFAlertStyle value) { alertStyle_ = value; }

 private:
  WFAuthorisationStatus authorisationStatus_ = WFAuthorisationStatusNotDetermined;
  WFNotificationSetting sound_ = WFNotificationSettingNotSupported;
  WFNotificationSetting badge_ = WFNotificationSettingNotSupported;
  WFNotificationSetting alertSetting_ = WFNotificationSettingNotSupported;
  WFNotificationSetting silentPush_ = WFNotificationSettingNotSupported;
  WFNotificationSetting notificationCentre_ = WFNotificationSettingNotSupported;
  WFNotificationSetting lockScreen_ = WFNotificationSettingNotSupported;
  WFNotificationSetting carPlay_ = WFNotificationSettingNotSupported;
  WFAlertStyle alertStyle_ = WFAlertStyleNone;
};

template <>
struct std::hash<WFUserNotificationSettings> {
  std::size_t operator()(const WFUserNotificationSettings& settings) const noexcept {
    return static_cast<std::size_t>(settings.hash());
  }
};
