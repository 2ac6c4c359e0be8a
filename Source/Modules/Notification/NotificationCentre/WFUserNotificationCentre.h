#pragma once

#include <functional>

#include "Modules/Notification/NotificationCentre/WFAuthorisationOptions.h"
#include "Modules/Notification/WFUserNotificationSettings.h"
#include "Platform/Error.h"

// Notification authorisation and the current notification settings, whatever the platform's
// notification framework. One implementation per framework; the container picks one by platform
// version.
class WFUserNotificationCentre {
 public:
  using AuthorisationCompletion =
      std::function<void(WFAuthorisationStatus status, wrenfeather::platform::ErrorPtr error)>;
  using SettingsCompletion = std::function<void(WFUserNotificationSettings settings)>;

  virtual ~WFUserNotificationCentre() = default;

  // Asks the platform for authorisation and registers the library's notification category. The
  // completion (may be empty) is called once; on which thread is the implementation's to say.
  virtual void requestNotificationAuthorisation(WFAuthorisationOptions options,
                                                AuthorisationCompletion completionHandler) = 0;
  // The current settings, always answered on the main queue (an empty completion is skipped).
  virtual void getNotificationSettingsWithCompletionHandler(
      SettingsCompletion completionHandler) = 0;
  virtual bool isProvisionalAuthorisationSupported() const = 0;
};

// The one notification category the library registers, with no actions.
inline constexpr const char* WFBasicNotificationCategory = "wf-basic-category";
