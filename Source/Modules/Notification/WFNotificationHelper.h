#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wrenfeather::platform {
class Application;
}

// Shows a message at once as a local notification carrying its phash, and resolves the sound a
// message names to a sound file of the main bundle.
//
// Thread: any. The sound lookup runs on the caller's thread; the notification is scheduled on
// the main queue. Ownership: holds the application.
class WFNotificationHelper {
 public:
  explicit WFNotificationHelper(std::shared_ptr<wrenfeather::platform::Application> application);

  // Schedules, on the main queue, a notification firing now in the default time zone with
  // `text` as its body and `sound` as its sound (none: silent). Its user info holds the entries
  // of `metadata` (when it is an object), then "p" set to `phash` when one is given.
  void displayLocalNotification(const std::optional<std::string>& text,
                                const std::optional<std::string>& phash,
                                const std::optional<std::string>& sound,
                                const std::optional<nlohmann::json>& metadata) const;

  // The sound file that the "sound" entry of the percent-encoded JSON text under
  // "messagecontent" names: that name with ".wav", else with ".caf", when the main bundle has
  // such a resource; otherwise the platform's default sound. A name that is no plain resource
  // name (a path separator, NUL, "." or "..") is never looked up: ERROR line, default sound.
  std::string getNotificationSoundFromMessageData(const nlohmann::json& messageData) const;

  const std::shared_ptr<wrenfeather::platform::Application>& application() const {
    return application_;
  }

 private:
  std::shared_ptr<wrenfeather::platform::Application> application_;
};
