#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Bootstrap/WFBootstrap.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS10To11.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper_iOS12Plus.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS10Plus.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS8To9.h"
#include "Platform/Simulated/SimUserNotificationCenter.h"
#include "Platform/UserNotificationCenter.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "StandInURLs.h"

namespace {

using S = WFUserNotificationSettings;

// Adapters as the container makes them for the device's platform version.
class NotificationCentreTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    log_ = RecordingLogger::install();
    wrenfeather::platform::UserNotificationCenter::setCurrent(centre_);
  }

  // The version has to be set before the container resolves anything, because it decides which
  // adapter comes out. Each call replaces the container and the settings, so settings_ belongs to
  // the adapter asked for last.
  std::shared_ptr<WFUserNotificationCentre> adapterFor(const std::string& version) {
    device()->setSystemVersion(version);
    bootstrap_ = std::make_unique<WFBootstrap>(std::make_shared<StandInURLs>("http://127.0.0.1:9"));
    settings_ = bootstrap_->getComponent<WFSettings>();
    return bootstrap_->getComponentForProtocol<WFUserNotificationCentre>();
  }

  // The settings answer, after checking that it came on the main queue.
  S settingsOf(WFUserNotificationCentre& adapter) {
    std::optional<S> answer;
    bool onMain = false;
    adapter.getNotificationSettingsWithCompletionHandler([&](S settings) {
      onMain = wrenfeather::platform::Dispatch::mainQueue()->isCurrent();
      answer = settings;
    });
    centre_->callbackQueue()->barrier();
    pump();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(onMain);
    return answer.value_or(S());
  }

  std::shared_ptr<wrenfeather::platform::SimUserNotificationCenter> centre_ =
      std::make_shared<wrenfeather::platform::SimUserNotificationCenter>();
  std::shared_ptr<RecordingLogger> log_;
  std::unique_ptr<WFBootstrap> bootstrap_;
  std::shared_ptr<WFSettings> settings_;
};

TEST_F(NotificationCentreTest, ContainerPicksTheAdapterAndHelperByVersion) {
  EXPECT_NE(std::dynamic_pointer_cast<WFUserNotificationCentre_iOS8To9>(adapterFor("9.3")),
            nullptr);
  EXPECT_FALSE(bootstrap_->getComponent<wrenfeather::platform::UserNotificationCenter>());
  EXPECT_FALSE(bootstrap_->getComponentForProtocol<WFAuthorisationHelper>());

  for (const auto& [version, provisional] : std::vector<std::pair<std::string, bool>>{
           {"10.0", false}, {"11.4", false}, {"12.0", true}, {"16.0", true}}) {
    SCOPED_TRACE(version);
    const auto adapter =
        std::dynamic_pointer_cast<WFUserNotificationCentre_iOS10Plus>(adapterFor(version));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->userNotificationCentre(), centre_);
    EXPECT_EQ(adapter->isProvisionalAuthorisationSupported(), provisional);
    EXPECT_EQ(std::dynamic_pointer_cast<WFAuthorisationHelper_iOS12Plus>(
                  adapter->authorisationHelper()) != nullptr,
              provisional);
  }
}

TEST_F(NotificationCentreTest, AuthorisationByVersionAndOptions) {
  struct Row {
    const char* version;
    WFAuthorisationOptions options;
    std::uint64_t passed;  // to the platform
    WFAuthorisationStatus status;
    const char* line;
  };
  const Row rows[] = {
      {"9.0", 64, 0, WFAuthorisationStatusPrompted, nullptr},
      {"9.0", 127, 7, WFAuthorisationStatusPrompted, nullptr},
      {"11.0", 64, 0, WFAuthorisationStatusAuthorised,
       "Prominent notification authorisation granted."},
      {"11.0", 127, 15, WFAuthorisationStatusAuthorised,
       "Prominent notification authorisation granted."},
      {"12.0", 64, 64, WFAuthorisationStatusProvisional,
       "Provisional notification authorisation granted."},
      {"12.0", 127, 111, WFAuthorisationStatusProvisional,
       "Provisional notification authorisation granted."},
      {"12.0", 7, 7, WFAuthorisationStatusAuthorised,
       "Prominent notification authorisation granted."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " options " + std::to_string(row.options));
    log_ = RecordingLogger::install();
    const auto adapter = adapterFor(row.version);
    const auto requestsBefore = centre_->authorizationRequests().size();
    const auto registrationsBefore = app()->registeredUserNotificationSettings().size();

    std::optional<WFAuthorisationStatus> status;
    adapter->requestNotificationAuthorisation(
        row.options, [&](WFAuthorisationStatus s, wrenfeather::platform::ErrorPtr) { status = s; });
    const bool legacy = std::string(row.version) == "9.0";
    // The UIKit adapter answers at once, before it registers anything.
    if (legacy) {
      EXPECT_EQ(status, row.status);
      EXPECT_EQ(app()->registeredUserNotificationSettings().size(), registrationsBefore);
    }
    centre_->callbackQueue()->barrier();
    centre_->callbackQueue()->barrier();  // the categories answer follows the authorisation one
    pump();
    EXPECT_EQ(status, row.status);
    if (legacy) {
      const auto registered = app()->registeredUserNotificationSettings();
      ASSERT_EQ(registered.size(), registrationsBefore + 1);
      EXPECT_EQ(registered.back().types, row.passed);
      EXPECT_EQ(centre_->authorizationRequests().size(), requestsBefore);
    } else {
      const auto requests = centre_->authorizationRequests();
      ASSERT_EQ(requests.size(), requestsBefore + 1);
      EXPECT_EQ(requests.back(), row.passed);
      EXPECT_TRUE(log_->has(WFLogLevelInfo, row.line));
    }
  }
}

TEST_F(NotificationCentreTest, RefusalsAndErrorsAndTheLibraryCategory) {
  const auto adapter = adapterFor("12.0");
  centre_->setCategories({wrenfeather::platform::NotificationCategory("app"),
                          wrenfeather::platform::NotificationCategory("wf-basic-category")});

  std::vector<std::pair<WFAuthorisationStatus, wrenfeather::platform::ErrorPtr>> answers;
  const auto request = [&] {
    adapter->requestNotificationAuthorisation(
        7, [&](WFAuthorisationStatus s, wrenfeather::platform::ErrorPtr e) {
          // Answered on the platform's queue once the categories are set.
          EXPECT_TRUE(centre_->callbackQueue()->isCurrent());
          EXPECT_EQ(centre_->setCategoriesCount(), answers.size() + 1);
          answers.emplace_back(s, e);
        });
    centre_->callbackQueue()->barrier();
    centre_->callbackQueue()->barrier();
  };
  centre_->setAuthorizationAnswer(false);
  request();
  const auto error = wrenfeather::platform::Error::make("UNErrorDomain", 1, "not allowed");
  centre_->setAuthorizationAnswer(false, error);
  request();
  centre_->setAuthorizationAnswer(true, error);
  request();
  // No completion: the categories are still set.
  adapter->requestNotificationAuthorisation(7, nullptr);
  centre_->callbackQueue()->barrier();
  centre_->callbackQueue()->barrier();

  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0],
            std::make_pair(WFAuthorisationStatusDenied, wrenfeather::platform::ErrorPtr()));
  EXPECT_EQ(answers[1], std::make_pair(WFAuthorisationStatusNotDetermined, error));
  EXPECT_EQ(answers[2], std::make_pair(WFAuthorisationStatusAuthorised, error));
  EXPECT_TRUE(log_->has(WFLogLevelInfo, "Notification authorisation request DENIED by user"));
  EXPECT_TRUE(log_->has(WFLogLevelError,
                        "Notification authorisation request failed with error: not allowed"));
  EXPECT_EQ(centre_->setCategoriesCount(), 4u);
  std::vector<std::string> identifiers;
  for (const auto& category : centre_->categories()) identifiers.push_back(category.identifier);
  EXPECT_EQ(identifiers, (std::vector<std::string>{"app", "wf-basic-category"}));
  EXPECT_TRUE(centre_->categories().back().actions.empty());
}

TEST_F(NotificationCentreTest, LegacyRegistrationKeepsTheApplicationsCategories) {
  const auto adapter = adapterFor("9.0");
  adapter->requestNotificationAuthorisation(6, nullptr);
  pump();
  ASSERT_EQ(app()->registeredUserNotificationSettings().size(), 1u);
  ASSERT_EQ(app()->registeredUserNotificationSettings()[0].categories.size(), 1u);
  EXPECT_EQ(app()->registeredUserNotificationSettings()[0].categories[0].identifier,
            "wf-basic-category");

  app()->setUserNotificationCategories(
      {wrenfeather::platform::NotificationCategory("app"),
       wrenfeather::platform::NotificationCategory("wf-basic-category")});
  adapter->requestNotificationAuthorisation(6, nullptr);
  pump();
  std::vector<std::string> identifiers;
  const auto registered = app()->registeredUserNotificationSettings();
  for (const auto& c : registered.back().categories) {
    identifiers.push_back(c.identifier);
  }
  EXPECT_EQ(identifiers, (std::vector<std::string>{"app", "wf-basic-category"}));
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);
}

TEST_F(NotificationCentreTest, LegacySettingsFromTypesOrTheStoredStatus) {
  const auto adapter = adapterFor("9.0");
  app()->setBackgroundRefreshStatus(0);

  // Types granted: authorised, each type as granted.
  app()->setUserNotificationTypes(6);
  EXPECT_EQ(settingsOf(*adapter),
            S(WFAuthorisationStatusAuthorised, WFNotificationSettingEnabled,
              WFNotificationSettingDisabled, WFNotificationSettingEnabled,
              WFNotificationSettingNotSupported, WFNotificationSettingUnknown,
              WFNotificationSettingUnknown, WFNotificationSettingUnknown, WFAlertStyleUnknown));

  // No types: by what was stored last.
  app()->setUserNotificationTypes(0);
  app()->setBackgroundRefreshStatus(2);
  struct Row {
    std::optional<std::int64_t> stored;
    WFAuthorisationStatus status;
    WFNotificationSetting each;
  };
  const Row rows[] = {
      {std::nullopt, WFAuthorisationStatusNotDetermined, WFNotificationSettingUnknown},
      {-1, WFAuthorisationStatusDenied, WFNotificationSettingDisabled},
      {0, WFAuthorisationStatusNotDetermined, WFNotificationSettingUnknown},
      {1, WFAuthorisationStatusDenied, WFNotificationSettingDisabled},
      {2, WFAuthorisationStatusDenied, WFNotificationSettingDisabled},
      {3, WFAuthorisationStatusDenied, WFNotificationSettingDisabled},
      {9, WFAuthorisationStatusNotDetermined, WFNotificationSettingUnknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored ? std::to_string(*row.stored) : "none");
    std::optional<S> stored;
    if (row.stored) {
      stored = S();
      stored->setAuthorisationStatus(WFAuthorisationStatus(*row.stored));
    }
    // A stored status of 9 reads back as 0 through the text form.
    settings_->setNotificationSettings(stored);
    const S answer = settingsOf(*adapter);
    EXPECT_EQ(answer.authorisationStatus(), row.status);
    EXPECT_EQ(answer.sound(), row.each);
    EXPECT_EQ(answer.badge(), row.each);
    EXPECT_EQ(answer.alertSetting(), row.each);
    EXPECT_EQ(answer.silentPush(), WFNotificationSettingEnabled);
    EXPECT_EQ(answer.lockScreen(), WFNotificationSettingUnknown);
    EXPECT_EQ(answer.alertStyle(), WFAlertStyleUnknown);
  }
}

TEST_F(NotificationCentreTest, PlatformSettingsTranslatedAndOutOfRangeUnknown) {
  const auto modern = adapterFor("12.0");
  wrenfeather::platform::UserNotificationSettingsValues values;
  values.authorizationStatus = 3;
  values.soundSetting = 2;
  values.badgeSetting = 1;
  values.alertSetting = 0;
  values.notificationCenterSetting = 3;
  values.lockScreenSetting = 2;
  values.carPlaySetting = 17;
  values.alertStyle = 3;
  centre_->setSettings(values);
  app()->setBackgroundRefreshStatus(1);
  EXPECT_EQ(settingsOf(*modern),
            S(WFAuthorisationStatusProvisional, WFNotificationSettingEnabled,
              WFNotificationSettingDisabled, WFNotificationSettingNotSupported,
              WFNotificationSettingDisabled, WFNotificationSettingUnknown,
              WFNotificationSettingEnabled, WFNotificationSettingUnknown, WFAlertStyleUnknown));
  values.alertStyle = 1;
  centre_->setSettings(values);
  // Before 12, provisional reads as not determined.
  const S older = settingsOf(*adapterFor("11.0"));
  EXPECT_EQ(older.authorisationStatus(), WFAuthorisationStatusNotDetermined);
  EXPECT_EQ(older.alertStyle(), WFAlertStyleBanner);
}

TEST(AuthorisationHelperTest, StatusAndOptionTables) {
  const WFAuthorisationHelper_iOS10To11 older;
  const WFAuthorisationHelper_iOS12Plus newer;
  // The three arrays are read in parallel: the raw status at index i must give the value at i in
  // each table. The older helper passes 0 to 2 through, the newer one also 3, and anything else,
  // negative numbers included, falls back to 0.
  const long statuses[] = {0, 1, 2, 3, 4, -1};
  const std::int64_t olderStatus[] = {0, 1, 2, 0, 0, 0};
  const std::int64_t newerStatus[] = {0, 1, 2, 3, 0, 0};
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_EQ(older.UNAuthStatusToWFAuthStatus(statuses[i]), olderStatus[i]) << statuses[i];
    EXPECT_EQ(newer.UNAuthStatusToWFAuthStatus(statuses[i]), newerStatus[i]) << statuses[i];
  }
  EXPECT_EQ(older.WFAuthOptionsToUNAuthOptions(127), 15u);
  EXPECT_EQ(newer.WFAuthOptionsToUNAuthOptions(127), 111u);
  // 16 is the one bit of 127 that the newer helper drops, hence 127 - 16 = 111 above.
  EXPECT_EQ(newer.WFAuthOptionsToUNAuthOptions(16), 0u);
  EXPECT_EQ(WFUserNotificationCentre_iOS8To9::WFAuthOptionsToUIUserNotificationType(127), 7u);
  EXPECT_FALSE(older.isProvisionalAuthorisationSupported());
  EXPECT_TRUE(newer.isProvisionalAuthorisationSupported());

  for (long value : {0L, 1L, 2L, 3L, 4L, 100L}) {
    // Raw values 0 to 2 keep their number and larger ones become -1: 2 stays 2, 3 turns into -1.
    // Settings and alert styles share this rule.
    const auto expected = value < 3 ? value : -1;
    EXPECT_EQ(WFUserNotificationCentre_iOS10Plus::UNNotifSettingToWFNotifSetting(value), expected);
    EXPECT_EQ(WFUserNotificationCentre_iOS10Plus::UNAlertStyleToWFAlertStyle(value), expected);
  }
}

TEST_F(NotificationCentreTest, BackgroundRefreshStatusAsSilentPush) {
  const WFBackgroundRefreshHelper helper(app());
  const std::pair<long, WFNotificationSetting> rows[] = {
      {0, WFNotificationSettingNotSupported}, {1, WFNotificationSettingDisabled},
      {2, WFNotificationSettingEnabled},      {3, WFNotificationSettingUnknown},
      {-4, WFNotificationSettingUnknown},
  };
  for (const auto& [status, setting] : rows) {
    app()->setBackgroundRefreshStatus(status);
    EXPECT_EQ(helper.getUIKitBackgroundRefreshSetting(), setting) << status;
  }
  EXPECT_EQ(WFBackgroundRefreshHelper(std::weak_ptr<wrenfeather::platform::Application>())
                .getUIKitBackgroundRefreshSetting(),
            WFNotificationSettingUnknown);
}

}  // namespace
