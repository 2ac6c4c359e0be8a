#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <wrenfeather/Core/Logging/WFLogLevel.h>
#include <wrenfeather/Platform/Mutex.h>

namespace wrenfeather::platform {
class ViewController;
}

// Start-up options handed to Wrenfeather::initialiseSDKWithApplication. A plainly made object has
// no project key, no App Open controller, providesAppNotificationSettings NO and log level OFF.
// Thread-safe: start-up keeps the very object it is given and may read it later on another
// thread (the configuration-load completion runs on the HTTP callback queue).
class WFSDKOptions {
 public:
  WFSDKOptions() = default;

  // Level INFO, everything else as setCommonOptions leaves it.
  static std::shared_ptr<WFSDKOptions> defaultOptions();
  // Level DEBUG, everything else as setCommonOptions leaves it.
  static std::shared_ptr<WFSDKOptions> developmentOptions();

  // Sets providesAppNotificationSettings to NO.
  void setCommonOptions();

  // The 32-character project key; when nothing, start-up reads the Info.plist key "WF_App_Key".
  std::optional<std::string> appKey() const;
  void setAppKey(std::optional<std::string> appKey);

  // The application's controller for the App Open placement.
  std::shared_ptr<wrenfeather::platform::ViewController> appOpenInterstitial() const;
  void setAppOpenInterstitial(std::shared_ptr<wrenfeather::platform::ViewController> controller);

  bool providesAppNotificationSettings() const;
  void setProvidesAppNotificationSettings(bool provides);

  // The log level applied at start-up.
  WFLogLevel logLevel() const;
  void setLogLevel(WFLogLevel level);

 private:
  mutable wrenfeather::platform::Mutex mutex_;
  std::optional<std::string> appKey_ WF_GUARDED_BY(mutex_);
  std::shared_ptr<wrenfeather::platform::ViewController> appOpenInterstitial_ WF_GUARDED_BY(mutex_);
  bool providesAppNotificationSettings_ WF_GUARDED_BY(mutex_) = false;
  WFLogLevel logLevel_ WF_GUARDED_BY(mutex_) = WFLogLevelOff;
};
