/*
 * Requests notification authorisation and reads the notification settings through the platform's
 * notification centre, turning the answers into the library's own types. An authorisation request
 * runs in three asynchronous steps: the user's answer, the fetch of the registered categories,
 * then the store of the merged categories, after which the caller hears the result. A settings
 * request takes one platform callback and one hop to the main queue. The callbacks capture the
 * shared objects they need and not the adapter itself, so an answer still arrives if the adapter
 * is destroyed in between.
 */
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS10Plus.h"

#include <utility>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Modules/Notification/NotificationCentre/AuthorisationHelper/WFAuthorisationHelper.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Platform/Dispatch.h"
#include "Platform/UserNotificationCenter.h"

namespace {

// A grant is tested first, then an error, and only a plain refusal counts as denied: a failed
// request says nothing about the user's choice, so it stays not determined. The platform answers a
// bare yes for both kinds of grant, so the kind is inferred from what was requested. Requested 68
// (alert 4 and provisional 64) gives provisional where that is supported and authorised where it
// is not; requested 7 gives authorised on either.
WFAuthorisationStatus statusOfAnswer(bool granted, const wrenfeather::platform::ErrorPtr& error,
                                     bool provisionalSupported, WFAuthorisationOptions requested) {
  if (granted) {
    if (provisionalSupported && (requested & WFAuthorisationOptionProvisional)) {
      WFLogMessage(WFLogLevelInfo, "Provisional notification authorisation granted.");
      return WFAuthorisationStatusProvisional;
    }
    WFLogMessage(WFLogLevelInfo, "Prominent notification authorisation granted.");
    return WFAuthorisationStatusAuthorised;
  }
  if (error) {
    WFLogMessage(WFLogLevelError,
                 "Notification authorisation request failed with error: " + error->description);
    return WFAuthorisationStatusNotDetermined;
  }
  WFLogMessage(WFLogLevelInfo, "Notification authorisation request DENIED by user");
  return WFAuthorisationStatusDenied;
}

}  // namespace

WFUserNotificationCentre_iOS10Plus::WFUserNotificationCentre_iOS10Plus(
    std::shared_ptr<wrenfeather::platform::UserNotificationCenter> userNotificationCentre,
    std::weak_ptr<wrenfeather::platform::Application> application,
    std::shared_ptr<WFAuthorisationHelper> authorisationHelper,
    std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper,
    std::shared_ptr<WFSettings> settings)
    : userNotificationCentre_(std::move(userNotificationCentre)),
      application_(std::move(application)),
      authorisationHelper_(std::move(authorisationHelper)),
      backgroundRefreshHelper_(std::move(backgroundRefreshHelper)),
      settings_(std::move(settings)) {}

// A missing helper counts as no support, which also makes every grant read as authorised.
bool WFUserNotificationCentre_iOS10Plus::isProvisionalAuthorisationSupported() const {
  return authorisationHelper_ && authorisationHelper_->isProvisionalAuthorisationSupported();
}

// The value is cast, not looked up, so the library's enumerators must keep the platform's
// numbering: 2 passes through as it is, while 3, which a newer platform might add, becomes
// unknown.
WFNotificationSetting WFUserNotificationCentre_iOS10Plus::UNNotifSettingToWFNotifSetting(
    long setting) {
  return setting < 3 ? WFNotificationSetting(setting) : WFNotificationSettingUnknown;
}

WFAlertStyle WFUserNotificationCentre_iOS10Plus::UNAlertStyleToWFAlertStyle(long style) {
  return style < 3 ? WFAlertStyle(style) : WFAlertStyleUnknown;
}

void WFUserNotificationCentre_iOS10Plus::requestNotificationAuthorisation(
    WFAuthorisationOptions options, AuthorisationCompletion completionHandler) {
  const auto centre = userNotificationCentre_;
  if (!centre) return;
  const bool provisionalSupported = isProvisionalAuthorisationSupported();
  const std::uint64_t platformOptions =
      authorisationHelper_ ? authorisationHelper_->WFAuthOptionsToUNAuthOptions(options) : 0;

  // The status is later worked out from the library's options, not from these translated ones,
  // which may lack bits the platform version does not understand; that is why the support flag
  // travels with the callback.
  centre->requestAuthorization(
      platformOptions,
      [centre, options, provisionalSupported, completionHandler = std::move(completionHandler)](
          bool granted, wrenfeather::platform::ErrorPtr error) mutable {
        // The status is settled before the categories are fetched, because the caller is told only
        // after the category is registered.
        const WFAuthorisationStatus status =
            statusOfAnswer(granted, error, provisionalSupported, options);
        // The library's category replaces an earlier one of its name; the application's stay.
        centre->getNotificationCategories(
            [centre, status, error, completionHandler = std::move(completionHandler)](
                std::vector<wrenfeather::platform::NotificationCategory> categories) {
              // Storing categories replaces the platform's whole set, so the existing ones are
              // read first and written back together with the library's. Storing the library's
              // category alone would drop those of the application.
              std::vector<wrenfeather::platform::NotificationCategory> kept;
              for (auto& category : categories) {
                if (category.identifier != WFBasicNotificationCategory) {
                  kept.push_back(std::move(category));
                }
              }
              kept.emplace_back(WFBasicNotificationCategory);
              centre->setNotificationCategories(std::move(kept));
              if (completionHandler) completionHandler(status, error);
            });
      });
}

void WFUserNotificationCentre_iOS10Plus::getNotificationSettingsWithCompletionHandler(
    SettingsCompletion completionHandler) {
  const auto centre = userNotificationCentre_;
  if (!centre) return;
  centre->getNotificationSettings(
      [helper = authorisationHelper_, refresh = backgroundRefreshHelper_,
       completionHandler = std::move(completionHandler)](
          wrenfeather::platform::UserNotificationSettingsValues values) mutable {
        // The platform may answer on a queue of its own; the hop keeps the promise that settings
        // are delivered on the main queue. The enclosing lambda is mutable so that the completion
        // can be moved on instead of copied.
        wrenfeather::platform::Dispatch::mainQueue()->async(
            [helper, refresh, values, completionHandler = std::move(completionHandler)] {
              // Seven neighbouring arguments are all notification settings, so the compiler would
              // not notice two of them swapped: keep the order sound, badge, alert, silent push,
              // notification centre, lock screen, car display.
              const WFUserNotificationSettings answer(
                  helper ? helper->UNAuthStatusToWFAuthStatus(values.authorizationStatus)
                         : WFAuthorisationStatusNotDetermined,
                  UNNotifSettingToWFNotifSetting(values.soundSetting),
                  UNNotifSettingToWFNotifSetting(values.badgeSetting),
                  UNNotifSettingToWFNotifSetting(values.alertSetting),
                  refresh ? refresh->getUIKitBackgroundRefreshSetting()
                          : WFNotificationSettingUnknown,
                  UNNotifSettingToWFNotifSetting(values.notificationCenterSetting),
                  UNNotifSettingToWFNotifSetting(values.lockScreenSetting),
                  UNNotifSettingToWFNotifSetting(values.carPlaySetting),
                  UNAlertStyleToWFAlertStyle(values.alertStyle));
              if (completionHandler) completionHandler(answer);
            });
      });
}
