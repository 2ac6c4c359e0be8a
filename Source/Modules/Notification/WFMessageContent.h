#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class WFSettings;
class WFNotificationHelper;

// The message template of a service answer: its text, phash, sound and metadata. Made only from
// an answer whose "message" object names the stored project key; complete when made and never
// changed.
//
// Thread: made on the thread that delivers the answer; immutable afterwards, so it may be read
// anywhere. Ownership: keeps the settings store and the helper it was made with.
class WFMessageContent {
 public:
  // The content of `response`, or nullptr when it holds no message for this project key.
  // Nothing in the answer can make this throw.
  static std::shared_ptr<WFMessageContent> initContentWithResponse(
      const nlohmann::json& response, std::shared_ptr<WFSettings> settings,
      std::shared_ptr<WFNotificationHelper> notificationHelper);

  // True when `response` holds a "message" object whose "appkey" equals the stored project key.
  bool isTemplateMessageExist(const nlohmann::json& response) const;

  // The percent-decoded "pushtext"; nothing when absent, not text or not decodable.
  const std::optional<std::string>& pushText() const { return pushText_; }
  // The decoded and parsed "messagecontent" object, or an empty object.
  const nlohmann::json& metadata() const { return metadata_; }
  // "phash" as it comes, when it is text.
  const std::optional<std::string>& phash() const { return phash_; }
  // The sound name the helper resolved.
  const std::string& sound() const { return sound_; }

 private:
  WFMessageContent(std::shared_ptr<WFSettings> settings,
                   std::shared_ptr<WFNotificationHelper> notificationHelper);

  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFNotificationHelper> notificationHelper_;
  std::optional<std::string> pushText_;
  nlohmann::json metadata_ = nlohmann::json::object();
  std::optional<std::string> phash_;
  std::string sound_;
};
