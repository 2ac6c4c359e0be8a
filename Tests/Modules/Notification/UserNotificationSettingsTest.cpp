/*
 * Pins down the value type for notification settings and the way it is stored. Its numbers are
 * written as texts by toDictionary() and read back by the constructor that takes JSON, so the
 * fallbacks of the text conversions decide what an unusual number or a malformed dictionary turns
 * into. WFSettings keeps that dictionary form, not the object. The remaining tests cover
 * visibility, equality and the hash.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "PlatformFixture.h"

namespace {

using S = WFUserNotificationSettings;
using json = nlohmann::json;

// Puts one number into nine fields on three different scales: 2 gives authorised, enabled and
// alert, while 1 gives denied, disabled and banner. Tests that start from 1 therefore set the
// authorisation afterwards. The casts also let through numbers that have no name.
S allOf(std::int64_t v) {
  return S::settingsWithAuthorisation(
      WFAuthorisationStatus(v), WFNotificationSetting(v), WFNotificationSetting(v),
      WFNotificationSetting(v), WFNotificationSetting(v), WFNotificationSetting(v),
      WFNotificationSetting(v), WFNotificationSetting(v), WFAlertStyle(v));
}

TEST(UserNotificationSettingsTest, TextFormsBothWaysWithTheirFallbacks) {
  struct Row {
    std::int64_t value;
    const char* status;
    const char* setting;
    const char* style;
  };
  // The fallbacks differ by type: an unlisted status such as 5 or 7 becomes "not_determined", an
  // unlisted setting or style "unknown". The value 3 has a meaning only as a status, and -1 means
  // "prompted" there but "unknown" for the other two.
  const Row rows[] = {
      {-1, "prompted", "unknown", "unknown"},      {0, "not_determined", "not_supported", "none"},
      {1, "denied", "disabled", "banner"},         {2, "authorised", "enabled", "alert"},
      {3, "provisional", "unknown", "unknown"},    {5, "not_determined", "unknown", "unknown"},
      {7, "not_determined", "unknown", "unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(S::authorisationStatusToString(WFAuthorisationStatus(row.value)), row.status);
    EXPECT_EQ(S::notificationSettingToString(WFNotificationSetting(row.value)), row.setting);
    EXPECT_EQ(S::alertStyleToString(WFAlertStyle(row.value)), row.style);
  }
  // Exact, case-sensitive; "unknown" and "not_determined" land on the fallbacks anyway.
  EXPECT_EQ(S::stringToAuthorisationStatus("Authorised"), 0);
  EXPECT_EQ(S::stringToAuthorisationStatus("prompted"), -1);
  // A missing text falls back in the same way as an unrecognised one.
  EXPECT_EQ(S::stringToAuthorisationStatus(std::nullopt), 0);
  EXPECT_EQ(S::stringToNotificationSetting("Enabled"), -1);
  EXPECT_EQ(S::stringToNotificationSetting("not_supported"), 0);
  EXPECT_EQ(S::stringToAlertStyle("none"), 0);
  EXPECT_EQ(S::stringToAlertStyle("BANNER"), -1);
}

TEST(UserNotificationSettingsTest, DictionaryFormRoundTripsAndReadsOddValuesAsFallbacks) {
  // Neighbouring arguments have different values, so swapping two of them, such as sound and
  // badge, would show in the dictionary.
  const S settings(WFAuthorisationStatusProvisional, WFNotificationSettingEnabled,
                   WFNotificationSettingDisabled, WFNotificationSettingNotSupported,
                   WFNotificationSettingUnknown, WFNotificationSettingEnabled,
                   WFNotificationSettingDisabled, WFNotificationSettingEnabled, WFAlertStyleBanner);
  const json dictionary = settings.toDictionary();
  EXPECT_EQ(dictionary, (json{{"authorisation", "provisional"},
                              {"alert", "not_supported"},
                              {"badge", "disabled"},
                              {"sound", "enabled"},
                              {"silent_push", "unknown"},
                              {"notification_centre", "enabled"},
                              {"lock_screen", "disabled"},
                              {"carplay", "enabled"},
                              {"alert_style", "banner"}}));
  EXPECT_EQ(S::settingsFromDictionary(dictionary), settings);

  // 7 and 5 are written as fallbacks and read back as 0 and -1.
  S odd = allOf(2);
  odd.setAuthorisationStatus(WFAuthorisationStatus(7));
  odd.setAlertStyle(WFAlertStyle(5));
  const S back(odd.toDictionary());
  EXPECT_EQ(back.authorisationStatus(), 0);
  EXPECT_EQ(back.alertStyle(), -1);

  // Empty, not an object, entries that are not text.
  for (const json& input :
       {json::object(), json::array({1, 2}), json("text"),
        json{{"authorisation", 2}, {"sound", true}, {"alert_style", nullptr}}}) {
    SCOPED_TRACE(input.dump());
    const S read(input);
    // Reading does not throw on a wrong type; each field takes its own fallback. The number 2
    // under "authorisation" is not accepted as authorised, because only texts are read.
    EXPECT_EQ(read.authorisationStatus(), 0);
    EXPECT_EQ(read.sound(), -1);
    EXPECT_EQ(read.carPlay(), -1);
    EXPECT_EQ(read.alertStyle(), -1);
  }
}

TEST(UserNotificationSettingsTest, VisibilityNeedsAuthorisationAndAVisibleWay) {
  // Authorised, with sound, badge and CarPlay enabled and a banner style, but with alert, lock
  // screen and notification centre disabled: none of what is on makes a notification visible.
  S soundAndBadge = allOf(1);
  soundAndBadge.setAuthorisationStatus(WFAuthorisationStatusAuthorised);
  soundAndBadge.setSound(WFNotificationSettingEnabled);
  soundAndBadge.setBadge(WFNotificationSettingEnabled);
  soundAndBadge.setCarPlay(WFNotificationSettingEnabled);
  EXPECT_FALSE(soundAndBadge.willNotificationsBeVisible());

  S lockScreenOnly = allOf(1);
  // Provisional authorisation is enough for visibility, and one visible place suffices.
  lockScreenOnly.setAuthorisationStatus(WFAuthorisationStatusProvisional);
  lockScreenOnly.setLockScreen(WFNotificationSettingEnabled);
  EXPECT_TRUE(lockScreenOnly.willNotificationsBeVisible());
  EXPECT_TRUE(lockScreenOnly.isProvisionallyAuthorised());

  S centreOnly = allOf(1);
  centreOnly.setAuthorisationStatus(WFAuthorisationStatusAuthorised);
  centreOnly.setNotificationCentre(WFNotificationSettingEnabled);
  EXPECT_TRUE(centreOnly.willNotificationsBeVisible());
  EXPECT_FALSE(centreOnly.isProvisionallyAuthorised());

  // Everything is enabled here except the authorisation, so that alone makes the answer false.
  S denied = allOf(2);
  denied.setAuthorisationStatus(WFAuthorisationStatusDenied);
  EXPECT_FALSE(denied.willNotificationsBeVisible());
  S prompted = allOf(2);
  prompted.setAuthorisationStatus(WFAuthorisationStatusPrompted);
  EXPECT_FALSE(prompted.willNotificationsBeVisible());
}

TEST(UserNotificationSettingsTest, EqualityAndHash) {
  // The exact numbers are fixed, so a change in how the hash is computed fails here even if equal
  // objects still hash alike. A default-constructed object hashes like one with zeros throughout.
  EXPECT_EQ(allOf(0).hash(), 26439622160671ull);
  EXPECT_EQ(allOf(-1).hash(), 25558301421982ull);
  EXPECT_EQ(S().hash(), 26439622160671ull);

  const S a = allOf(2);
  const S b = allOf(2);
  EXPECT_TRUE(a.isEqual(a));
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_TRUE(a.isEqualToSettings(std::optional<S>(b)));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(std::hash<S>()(a), std::hash<S>()(b));
  // An empty optional equals no settings, and a dictionary with the same content is not equal to
  // the object it came from.
  EXPECT_FALSE(a.isEqualToSettings(std::optional<S>()));
  EXPECT_FALSE(a.isEqual(a.toDictionary()));

  // Each field takes part.
  for (int field = 0; field < 9; ++field) {
    // Starting from a new copy each time keeps the difference to one field, changed from 2 to 1. A
    // field added to the class needs its own case and a higher loop bound, or it goes unchecked.
    S c = a;
    const auto one = WFNotificationSetting(1);
    switch (field) {
      case 0:
        c.setAuthorisationStatus(WFAuthorisationStatus(1));
        break;
      case 1:
        c.setSound(one);
        break;
      case 2:
        c.setBadge(one);
        break;
      case 3:
        c.setAlertSetting(one);
        break;
      case 4:
        c.setSilentPush(one);
        break;
      case 5:
        c.setNotificationCentre(one);
        break;
      case 6:
        c.setLockScreen(one);
        break;
      case 7:
        c.setCarPlay(one);
        break;
      case 8:
        c.setAlertStyle(WFAlertStyle(1));
        break;
    }
    EXPECT_FALSE(a.isEqual(c)) << field;
    EXPECT_NE(a.hash(), c.hash()) << field;
  }
}

// Separate from the tests above because WFSettings needs the platform fixture, while the value
// type works without it.
class StoredNotificationSettingsTest : public PlatformFixture {};

TEST_F(StoredNotificationSettingsTest, KeptInDictionaryFormAcrossStores) {
  auto settings = std::make_shared<WFSettings>();
  EXPECT_FALSE(settings->notificationSettings());
  const S stored = allOf(2);
  settings->setNotificationSettings(stored);
  EXPECT_EQ(settings->getSettingsValueForKey("WFNotificationSettings"), stored.toDictionary());

  // A second object over the same storage: it can know the settings only if the first one wrote
  // them out.
  auto reopened = std::make_shared<WFSettings>();
  EXPECT_EQ(reopened->notificationSettings(), stored);
  reopened->setNotificationSettings(std::nullopt);
  // Storing nullopt removes the entry instead of leaving an empty one behind.
  EXPECT_FALSE(reopened->getSettingsValueForKey("WFNotificationSettings"));

  // Something else under the key reads as none.
  reopened->setSettingsValue(json("not a dictionary"), "WFNotificationSettings");
  // The store is stricter than the constructor, which turns a plain text into settings full of
  // fallbacks; here the result is no settings at all.
  EXPECT_FALSE(reopened->notificationSettings());
}

}  // namespace
