/*
 * Registers for user notifications and reads the settings through the application object, which
 * gives no direct answer to an authorisation request. The caller is therefore told "prompted" at
 * once, and the registration follows on the main queue. A later settings query derives the status
 * from the granted types or, where there are none, from the settings the library stored last. The
 * queued blocks copy the members they use, so they do not depend on the adapter staying alive, and
 * they check whether the application still exists.
 */
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre_iOS8To9.h"

#include <utility>

#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/NotificationCentre/WFBackgroundRefreshHelper.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"

namespace {

// These bits equal the first three authorisation options, which is what lets the options be masked
// and not translated one by one.
constexpr std::uint64_t kTypeBadge = 1;
constexpr std::uint64_t kTypeSound = 2;
constexpr std::uint64_t kTypeAlert = 4;

WFNotificationSetting grantedIf(bool granted) {
  return granted ? WFNotificationSettingEnabled : WFNotificationSettingDisabled;
}

}  // namespace

WFUserNotificationCentre_iOS8To9::WFUserNotificationCentre_iOS8To9(
    std::weak_ptr<wrenfeather::platform::Application> application,
    std::shared_ptr<WFSettings> settings,
    std::shared_ptr<WFBackgroundRefreshHelper> backgroundRefreshHelper)
    : application_(std::move(application)),
      settings_(std::move(settings)),
      backgroundRefreshHelper_(std::move(backgroundRefreshHelper)) {}

// Bits without a counterpart here are dropped silently: options 69 (provisional 64, alert 4, badge
// 1) become 5.
std::uint64_t WFUserNotificationCentre_iOS8To9::WFAuthOptionsToUIUserNotificationType(
    WFAuthorisationOptions options) {
  return options & (kTypeBadge | kTypeSound | kTypeAlert);
}

void WFUserNotificationCentre_iOS8To9::requestNotificationAuthorisation(
    WFAuthorisationOptions options, AuthorisationCompletion completionHandler) {
  // This runs before the registration is queued, so the caller has its answer first, even if the
  // application turns out to be gone and nothing is registered.
  if (completionHandler) completionHandler(WFAuthorisationStatusPrompted, nullptr);

  wrenfeather::platform::Dispatch::mainQueue()->async([application = application_, options] {
    const auto app = application.lock();
    if (!app) return;
    // A registration replaces the previous one as a whole, categories included, so it is built up
    // from the current categories.
    wrenfeather::platform::UserNotificationSettings registration;
    registration.types = WFAuthOptionsToUIUserNotificationType(options);
    // The application's own categories stay; an earlier library category is replaced, not
    // doubled.
    for (auto& category : app->currentUserNotificationSettings().categories) {
      if (category.identifier != WFBasicNotificationCategory) {
        registration.categories.push_back(std::move(category));
      }
    }
    registration.categories.emplace_back(WFBasicNotificationCategory);
    app->registerUserNotificationSettings(registration);
  });
}

void WFUserNotificationCentre_iOS8To9::getNotificationSettingsWithCompletionHandler(
    SettingsCompletion completionHandler) {
  wrenfeather::platform::Dispatch::mainQueue()->async(
      [application = application_, settings = settings_, refresh = backgroundRefreshHelper_,
       completionHandler = std::move(completionHandler)] {
        const auto app = application.lock();
        // An application that is gone reads as no types, and so falls through to the stored
        // settings below.
        const std::uint64_t types = app ? app->currentUserNotificationSettings().types : 0;

        WFUserNotificationSettings answer;
        // One granted type is enough for authorised; the others then read as disabled. Types 5,
        // for example, give badge and alert enabled and sound disabled.
        if (types != 0) {
          answer.setAuthorisationStatus(WFAuthorisationStatusAuthorised);
          answer.setSound(grantedIf(types & kTypeSound));
          answer.setBadge(grantedIf(types & kTypeBadge));
          answer.setAlertSetting(grantedIf(types & kTypeAlert));
        } else {
          // No types: the user declined, or was never asked. What was last registered tells which.
          const auto stored = settings ? settings->notificationSettings() : std::nullopt;
          WFAuthorisationStatus status = WFAuthorisationStatusNotDetermined;
          WFNotificationSetting each = WFNotificationSettingUnknown;
          if (stored) {
            // Each of these statuses shows that the user has been asked at some time, so having no
            // types now means a refusal, even if the stored status was authorised. Any other
            // status, or nothing stored, leaves it at not determined with unknown settings.
            switch (stored->authorisationStatus()) {
              case WFAuthorisationStatusPrompted:
              case WFAuthorisationStatusDenied:
              case WFAuthorisationStatusAuthorised:
              case WFAuthorisationStatusProvisional:
                status = WFAuthorisationStatusDenied;
                each = WFNotificationSettingDisabled;
                break;
              default:
                break;
            }
          }
          answer.setAuthorisationStatus(status);
          answer.setSound(each);
          answer.setBadge(each);
          answer.setAlertSetting(each);
        }
        answer.setSilentPush(refresh ? refresh->getUIKitBackgroundRefreshSetting()
                                     : WFNotificationSettingUnknown);
        // Nothing read here tells anything about these four, so they are reported as unknown and
        // not as disabled.
        answer.setNotificationCentre(WFNotificationSettingUnknown);
        answer.setLockScreen(WFNotificationSettingUnknown);
        answer.setCarPlay(WFNotificationSettingUnknown);
        answer.setAlertStyle(WFAlertStyleUnknown);
        if (completionHandler) completionHandler(answer);
      });
}
