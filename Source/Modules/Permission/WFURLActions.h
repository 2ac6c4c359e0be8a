#pragma once

#include <memory>
#include <optional>
#include <string>

class WFPermissionService;

namespace wrenfeather::platform {
class Application;
}

// Answers the library's own deep links (scheme "wrenfeather", any letter case): each known host
// queues a system prompt, declines one, or opens the application's page in the settings screen.
// Handled on the caller's thread; the settings screen opens on the main thread.
class WFURLActions {
 public:
  WFURLActions(std::shared_ptr<WFPermissionService> permissionService,
               std::shared_ptr<wrenfeather::platform::Application> application);

  // True when the URL is one of the library's deep links and has been handled.
  bool handleWrenfeatherActionURL(const std::optional<std::string>& url);

  bool onNotificationYes();
  bool onNotificationAndLocationYes();
  bool onNotificationAndLocationNo();
  bool onNotificationNo();
  bool onLoadSettings();
  bool onLocationNo();
  bool onLocationYes();

  const std::shared_ptr<WFPermissionService>& permissionService() const {
    return permissionService_;
  }
  std::weak_ptr<wrenfeather::platform::Application> application() const { return application_; }

 private:
  std::shared_ptr<WFPermissionService> permissionService_;
  std::weak_ptr<wrenfeather::platform::Application> application_;
};
