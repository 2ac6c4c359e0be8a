/*
 * Decides whether, when and in what form the user is asked for a permission. A request enters
 * through one of the two queue methods and waits on the operation queue, which startWithConfig
 * resumes. A soft opt-in then maps the current authorisation status to a placement, passes the
 * interval check in displayInterstitialPlacement and is presented, and an error there leads back
 * to queueSystemPromptForPermission. The callbacks hold the service weakly, so it must be owned by
 * a shared_ptr: otherwise weak_from_this is empty and queued requests finish without asking. Each
 * path has to call its finish or handled callback, because the queue stays held until then.
 */
#include "Modules/Permission/WFPermissionService.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Interstitial/WFInterstitialService.h"
#include "Modules/Notification/NotificationCentre/WFUserNotificationCentre.h"
#include "Modules/Notification/WFRemoteNotificationService.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/LocationManager.h"
#include "Platform/OperationQueue.h"
#include "Platform/ViewController.h"

namespace {

constexpr const char* kPermissionQueueLabel = "com.wrenfeather.sdk.PermissionService";
constexpr const char* kRepromptIntervalKey = "reprompt_interval";
constexpr const char* kNotificationKey = "notification";
constexpr const char* kProvisionalAuthorisationKey = "provisional_authorisation";

// Badge, sound, alert, car display; the application's own settings screen; provisional.
constexpr WFAuthorisationOptions kPromptOptions =
    WFAuthorisationOptionBadge | WFAuthorisationOptionSound | WFAuthorisationOptionAlert |
    WFAuthorisationOptionCarPlay;

// The enum's underlying type is unsigned long, so a caller can cast a number such as 7 to it. Both
// queue methods check here first, so an unknown value never takes a place in the queue.
bool isKnown(WFPermission permission) {
  return permission == WFPermissionNotification || permission == WFPermissionLocationAlways ||
         permission == WFPermissionLocationWhenInUse;
}

// Maps the status to the soft opt-in that suits it, where nullopt means nothing is shown. Denied
// and Prompted lead to the settings placement, and Provisional still gets one offering an upgrade.
// Authorised falls to the default, as does a value outside the enum's table.
std::optional<std::string> notificationPlacement(WFAuthorisationStatus status) {
  switch (status) {
    case WFAuthorisationStatusPrompted:
    case WFAuthorisationStatusDenied:
      return std::string("Notification Settings");
    case WFAuthorisationStatusNotDetermined:
      return std::string("Notification Prompt");
    case WFAuthorisationStatusProvisional:
      return std::string("Notification Provisional Upgrade");
    default:
      return std::nullopt;
  }
}

// Needs the permission as well as the status, because the same status can be enough for one
// request and not for the other: AuthorizedWhenInUse gives "Location Settings" when always is
// asked for, and nullopt when only when-in-use is.
std::optional<std::string> locationPlacement(WFPermission permission,
                                             wrenfeather::platform::AuthorizationStatus status) {
  using Status = wrenfeather::platform::AuthorizationStatus;
  if (status == Status::NotDetermined) return std::string("Location Prompt");
  if (status == Status::Denied) return std::string("Location Settings");
  // Upgrading when-in-use to always goes through the settings screen.
  if (permission == WFPermissionLocationAlways && status == Status::AuthorizedWhenInUse) {
    return std::string("Location Settings");
  }
  return std::nullopt;
}

// A JSON number's integer value (booleans as 1/0), saturated to long; nullopt otherwise.
std::optional<long> integerOf(const nlohmann::json& value) {
  // Lets a JSON true and a JSON 1 both pass the comparison with 1 in startWithConfig.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    // is_number_integer holds for signed and unsigned storage alike. The unsigned case is taken
    // first because a value above LONG_MAX must be clamped before it is converted to long.
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(u);
    }
    return static_cast<long>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // NaN fails both range checks below and would reach the cast, where the conversion is
    // undefined.
    if (std::isnan(d)) return 0;
    // With a 64-bit long, LONG_MAX has no exact double and rounds up to 2^63, which no longer
    // fits. The comparison therefore has to include equality.
    if (d >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (d <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    // The fraction is dropped towards zero: 1.9 becomes 1 and 0.5 becomes 0.
    return static_cast<long>(d);
  }
  return std::nullopt;
}

// The format must hold exactly one conversion, for a double. The largest double printed with %f
// takes 316 characters, so the message built below fits the buffer, and snprintf would cut a
// longer text rather than overrun it.
std::string printfDouble(const char* format, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

// Each of the five collaborators may be null: the methods test for it before use and skip the step
// that needs it. The queue is created here and is not tested.
WFPermissionService::WFPermissionService(
    std::shared_ptr<WFUserNotificationCentre> wfUserNotificationCentre,
    std::shared_ptr<wrenfeather::platform::LocationManager> locationManager,
    std::shared_ptr<WFSettings> settings,
    std::shared_ptr<WFInterstitialService> interstitialService,
    std::shared_ptr<WFRemoteNotificationService> remoteNotificationService)
    : wfUserNotificationCentre_(std::move(wfUserNotificationCentre)),
      locationManager_(std::move(locationManager)),
      settings_(std::move(settings)),
      interstitialService_(std::move(interstitialService)),
      remoteNotificationService_(std::move(remoteNotificationService)),
      queue_(
          wrenfeather::platform::OperationQueue::make(kPermissionQueueLabel, /*suspended=*/true)) {}

WFPermissionService::~WFPermissionService() = default;

// Settings are stored first and the queue is resumed last, so waiting requests run with the
// configured interval. A null config or a missing section keeps the current values and still
// resumes the queue. For example, a section with reprompt_interval 3600 and
// provisional_authorisation true stores 3600, asks for provisional authorisation if it is
// supported, and resumes once that request has been answered.
void WFPermissionService::startWithConfig(const std::shared_ptr<WFConfigService>& config,
                                          bool providesAppNotificationSettings) {
  WFLogMessage(WFLogLevelDebug, "Starting permission service");
  // Must come before the provisional request below, which reads this flag when it builds its
  // options.
  providesAppNotificationSettings_.store(providesAppNotificationSettings);

  bool provisional = false;
  if (config) {
    if (auto section = config->serviceConfig(WFCONFIGSERVICEPERMISSION);
        section && section->is_object()) {
      // A value that is not a number leaves the interval as it is.
      if (auto found = section->find(kRepromptIntervalKey); found != section->end()) {
        // Zero or a negative number switches the interval check off, since the elapsed time
        // compared with it does not go below zero.
        if (auto interval = integerOf(*found)) requestTimeLimitSeconds_.store(*interval);
      }
      if (auto notification = section->find(kNotificationKey);
          notification != section->end() && notification->is_object()) {
        if (auto found = notification->find(kProvisionalAuthorisationKey);
            found != notification->end()) {
          // An empty optional compares unequal to 1, so a text value such as "true" counts as no,
          // and so does the number 2.
          provisional = integerOf(*found) == 1L;
        }
      }
    }
  }

  if (provisional && wfUserNotificationCentre_ &&
      wfUserNotificationCentre_->isProvisionalAuthorisationSupported()) {
    // The callback holds only the queue, and weakly. It neither keeps the queue alive while the
    // request is pending nor needs the service to resume it.
    std::weak_ptr<wrenfeather::platform::OperationQueue> queue = queue_;
    requestNotificationAuthorisationWithProvisionalAuth(true, [queue] {
      if (auto strong = queue.lock()) strong->resume();
    });
    // Falling through would resume the queue at once and let waiting prompts run before the
    // provisional request has been answered.
    return;
  }
  queue_->resume();
}

// The authorisation status is read when the operation runs, not when it is queued, so the
// placement reflects what earlier requests have changed by then. The view controller is kept alive
// for as long as the request waits.
void WFPermissionService::queueSoftOptInForPermission(
    WFPermission permission,
    std::shared_ptr<wrenfeather::platform::ViewController> interstitialViewController) {
  if (!isKnown(permission)) return;
  std::weak_ptr<WFPermissionService> weak = weak_from_this();
  queue_->addAsyncOperation([weak, permission, controller = std::move(interstitialViewController)](
                                wrenfeather::platform::OperationQueue::Finish finish) {
    auto self = weak.lock();
    // Finishing without a service matters when somebody else still holds the queue, which would
    // otherwise stop at this operation.
    if (!self) return finish();
    // Each holds the queue until its interstitial has answered (and a fallback prompt has been
    // queued), so no later prompt overtakes it.
    switch (permission) {
      case WFPermissionNotification:
        self->displayNotificationSoftOptInUsingViewController(controller, std::move(finish));
        return;
      case WFPermissionLocationAlways:
        self->displayLocationSoftOptInUsingViewController(controller, std::move(finish));
        return;
      case WFPermissionLocationWhenInUse:
        self->displayLocationInUseSoftOptInUsingViewController(controller, std::move(finish));
        return;
    }
    // Not reached while isKnown and the switch agree. If isKnown is widened and no case is added
    // here, the queue still moves on.
    finish();
  });
}

// Asks directly, without the interval check that limits soft opt-ins. WFURLActions calls it for
// accepted offers, and displayInterstitialPlacement calls it when an interstitial fails.
void WFPermissionService::queueSystemPromptForPermission(WFPermission permission) {
  if (!isKnown(permission)) return;
  std::weak_ptr<WFPermissionService> weak = weak_from_this();
  queue_->addAsyncOperation(
      [weak, permission](wrenfeather::platform::OperationQueue::Finish finish) {
        auto self = weak.lock();
        if (!self) return finish();
        // Notification requests pass an empty completion handler, so the queue moves on without
        // waiting for the user's answer.
        if (permission == WFPermissionNotification) {
          // Handed to the notification centre before this returns.
          self->requestNotificationAuthorisationWithProvisionalAuth(false, {});
          return finish();
        }
        // Finished only once the main queue has asked: a later prompt reaches the platform after
        // it.
        std::weak_ptr<wrenfeather::platform::LocationManager> manager = self->locationManager_;
        wrenfeather::platform::Dispatch::mainQueue()->async([manager, permission, finish] {
          if (auto locationManager = manager.lock()) {
            if (permission == WFPermissionLocationAlways) {
              locationManager->requestAlwaysAuthorization();
            } else {
              locationManager->requestWhenInUseAuthorization();
            }
          }
          // Stands outside the test for the manager, so a missing location manager skips the
          // prompt but still releases the queue.
          finish();
        });
      });
}

// The status comes from a static call, so this works without a location manager. If when-in-use
// access is already granted there is no placement, and handled runs before this returns.
void WFPermissionService::displayLocationInUseSoftOptInUsingViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
    std::function<void()> handled) {
  auto placement = locationPlacement(WFPermissionLocationWhenInUse,
                                     wrenfeather::platform::LocationManager::authorizationStatus());
  if (!placement) {
    if (handled) handled();
    return;
  }
  displayInterstitialPlacement(*placement, WFPermissionLocationWhenInUse, viewController,
                               std::move(handled));
}

// Differs from the when-in-use variant in the permission passed on, which makes an existing
// when-in-use grant a reason to show the settings placement instead of a reason to stop.
void WFPermissionService::displayLocationSoftOptInUsingViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
    std::function<void()> handled) {
  auto placement = locationPlacement(WFPermissionLocationAlways,
                                     wrenfeather::platform::LocationManager::authorizationStatus());
  if (!placement) {
    if (handled) handled();
    return;
  }
  displayInterstitialPlacement(*placement, WFPermissionLocationAlways, viewController,
                               std::move(handled));
}

// The notification status arrives through a callback, so this normally returns before the
// placement is known. The callback keeps the view controller and handled until then.
void WFPermissionService::displayNotificationSoftOptInUsingViewController(
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
    std::function<void()> handled) {
  if (!wfUserNotificationCentre_) {
    if (handled) handled();
    return;
  }
  std::weak_ptr<WFPermissionService> weak = weak_from_this();
  wfUserNotificationCentre_->getNotificationSettingsWithCompletionHandler(
      [weak, viewController, handled = std::move(handled)](WFUserNotificationSettings settings) {
        auto self = weak.lock();
        auto placement = notificationPlacement(settings.authorisationStatus());
        if (self && placement) {
          self->displayInterstitialPlacement(*placement, WFPermissionNotification, viewController,
                                             handled);
          // displayInterstitialPlacement has taken over handled at this point. Without the return
          // it would be called a second time, finishing the same queue operation twice.
          return;
        }
        if (handled) handled();
      });
}

// Applies the interval, then fetches and presents the placement. One stored time serves all
// permissions, so a notification opt-in also holds back a location one. With the default of 86400,
// a last time of 1000 and a clock at 50000, 49000 seconds have elapsed and the request is refused;
// at 87400 exactly 86400 have elapsed and it goes ahead.
void WFPermissionService::displayInterstitialPlacement(
    const std::string& placement, WFPermission permission,
    const std::shared_ptr<wrenfeather::platform::ViewController>& viewController,
    std::function<void()> handled) {
  const double now = wrenfeather::platform::Clock::shared()->now();
  double last = settings_ ? settings_->lastPermissionInterstitial() : 0.0;
  // NaN and the infinities read as 0, the same as having no settings store, so the elapsed time
  // equals the clock value.
  if (!std::isfinite(last)) last = 0.0;
  // A time ahead of the clock (the clock set back, an edited file) counts as now, so it costs at
  // most one interval instead of refusing until the clock catches up.
  if (last > now) {
    last = now;
    // The corrected time has to be written back. Otherwise each call would compute 0 seconds
    // elapsed again for as long as the stored time lies ahead.
    if (settings_) settings_->setLastPermissionInterstitial(now);
  }
  const double elapsed = now - last;
  const long interval = requestTimeLimitSeconds_.load();
  if (elapsed < static_cast<double>(interval)) {
    const std::string indent = "\n" + std::string(18, ' ');
    WFLogMessage(WFLogLevelWarn,
                 "Soft opt-in will not be displayed because one was displayed too recently." +
                     indent + "Placement: " + placement + indent +
                     "Permission: " + std::to_string(static_cast<unsigned long>(permission)) +
                     indent + "reprompt_interval: " + std::to_string(interval) + indent +
                     printfDouble("Last Soft Opt-in displayed %f seconds ago.", elapsed));
    // A refused soft opt-in ends here: no system prompt is queued in its place, and the stored
    // time is not renewed.
    if (handled) handled();
    return;
  }
  const std::string indent = "\n" + std::string(15, ' ');
  WFLogMessage(WFLogLevelDebug,
               "Retrieving soft opt-in interstitial with placement " + placement + "." + indent +
                   "Next soft opt-in may be displayed in " + std::to_string(interval) +
                   " seconds." + indent +
                   "Configure with reprompt_interval in remote WF permissions config.");
  // Stored before the fetch, so a failing interstitial still counts.
  if (settings_) settings_->setLastPermissionInterstitial(now);
  // The interval has already started by now, although nothing is shown and no system prompt is
  // queued.
  if (!interstitialService_) {
    if (handled) handled();
    return;
  }
  std::weak_ptr<WFPermissionService> weak = weak_from_this();
  interstitialService_->presentInterstitialWithPlacementString(
      placement, viewController, true,
      [weak, permission, handled = std::move(handled)](bool /*presented*/,
                                                       wrenfeather::platform::ErrorPtr error) {
        // Only an error brings the fallback prompt; the presented flag is ignored. After a success
        // the system prompt needs a separate request, such as one from WFURLActions.
        if (error) {
          if (auto self = weak.lock()) self->queueSystemPromptForPermission(permission);
        }
        if (handled) handled();
      });
}

// Builds the options, asks the notification centre and acts on the resulting status. The
// completion handler may be empty. When given, it runs after the status has been dealt with, or
// immediately if there is no notification centre.
void WFPermissionService::requestNotificationAuthorisationWithProvisionalAuth(
    bool provisionalAuth, std::function<void()> completionHandler) {
  if (!wfUserNotificationCentre_) {
    if (completionHandler) completionHandler();
    return;
  }
  WFAuthorisationOptions options = kPromptOptions;
  if (providesAppNotificationSettings_.load())
    options |= WFAuthorisationOptionProvidesAppNotificationSettings;
  if (provisionalAuth) options |= WFAuthorisationOptionProvisional;

  std::weak_ptr<WFPermissionService> weak = weak_from_this();
  wfUserNotificationCentre_->requestNotificationAuthorisation(
      options, [weak, provisionalAuth, completionHandler = std::move(completionHandler)](
                   WFAuthorisationStatus status, wrenfeather::platform::ErrorPtr error) {
        // May be null if the service has gone in the meantime. Registration and storing are then
        // skipped, while logging and the completion handler still run.
        auto self = weak.lock();
        switch (status) {
          // A denial takes the same path as a grant, because it too can change the settings that
          // the device registration reports.
          case WFAuthorisationStatusDenied:
          case WFAuthorisationStatusAuthorised:
          case WFAuthorisationStatusProvisional:
            WFLogMessage(
                WFLogLevelDebug,
                "Register device triggered by "
                "WFPermissionService.requestNotificationAuthorisationWithProvisionalAuth(" +
                    std::to_string(provisionalAuth ? 1 : 0) + ")");
            if (self && self->remoteNotificationService_) {
              self->remoteNotificationService_
                  ->registerDeviceTokenIfNotificationSettingsChangedWithCompletionHandler({});
            }
            break;
          case WFAuthorisationStatusNotDetermined:
            // The error is looked at only for this status and may be null, hence the test before
            // its description is read.
            if (error) {
              WFLogMessage(WFLogLevelError,
                           "Error occurred when requesting notification authorisation: " +
                               error->description);
            } else {
              WFLogMessage(WFLogLevelWarn,
                           "Notification authorisation request returned a Not Determined status, "
                           "but no error occurred.");
            }
            break;
          case WFAuthorisationStatusPrompted:
            WFLogMessage(WFLogLevelInfo,
                         "User has seen the notification authorisation system prompt");
            // Nine -1 fields: the next settings check finds them changed and registers.
            if (self && self->settings_) {
              const auto unknown = WFNotificationSettingUnknown;
              self->settings_->setNotificationSettings(
                  WFUserNotificationSettings::settingsWithAuthorisation(
                      WFAuthorisationStatusPrompted, unknown, unknown, unknown, unknown, unknown,
                      unknown, unknown, WFAlertStyleUnknown));
            }
            break;
          // The status can hold a number outside its table. Nothing is registered or stored for
          // it.
          default:
            break;
        }
        // Placed after the switch so that each status reaches it: at start, resuming the queue
        // depends on this call.
        if (completionHandler) completionHandler();
      });
}
