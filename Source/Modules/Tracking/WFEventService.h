#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Error.h"

class WFSettings;
class WFURLBuilder;
class WFPayloadBuilder;
class WFURLSession;

// Posts the application's custom events and the inbox's message events as form bodies to the
// event URL. Nothing waits for the answer; a failed request is logged by the HTTP client.
//
// Thread: any. Each call builds and starts its request on the caller's thread and returns at
// once. The only callback (the completion of the common operation) runs on the main queue.
// Ownership: keeps a non-owning reference to the settings store and owns the others. The
// collaborator setters are for the container and tests; call them before the service is used.
class WFEventService {
 public:
  using Completion = std::function<void(wrenfeather::platform::ErrorPtr error)>;

  WFEventService(std::weak_ptr<WFSettings> settings, std::shared_ptr<WFURLBuilder> urlBuilder,
                 std::shared_ptr<WFPayloadBuilder> payloadBuilder,
                 std::shared_ptr<WFURLSession> urlSession);

  // A text label. The body carries the stored phash ("" when none is stored).
  void registerEventWithType(const std::string& type, const std::string& label);
  void registerEventWithType(const std::string& type, const char* label);
  // A text label and a phash that replaces the stored one in the body.
  void registerEventWithType(const std::string& type, const std::string& label,
                             const std::string& phash);
  void registerEventWithType(const std::string& type, const char* label, const std::string& phash);
  // Any JSON value as the label, sent unchanged.
  void registerEventWithType(const std::string& type, const nlohmann::json& data);
  void registerEventWithType(const std::string& type, const nlohmann::json& data,
                             const std::string& phash);
  // The common operation behind the four above. No label sends "" as "event_label"; no phash
  // sends the stored one. `completion` (may be empty) gets the HTTP client's error, or null on
  // success, on the main queue.
  void registerEventWithType(const std::string& type, std::optional<nlohmann::json> labelObject,
                             std::optional<std::string> phash, Completion completion);

  std::weak_ptr<WFSettings> settings() const { return settings_; }
  void setSettings(std::weak_ptr<WFSettings> settings) { settings_ = std::move(settings); }
  std::shared_ptr<WFURLBuilder> urlBuilder() const { return urlBuilder_; }
  void setUrlBuilder(std::shared_ptr<WFURLBuilder> builder) { urlBuilder_ = std::move(builder); }
  std::shared_ptr<WFPayloadBuilder> payloadBuilder() const { return payloadBuilder_; }
  void setPayloadBuilder(std::shared_ptr<WFPayloadBuilder> builder) {
    payloadBuilder_ = std::move(builder);
  }
  std::shared_ptr<WFURLSession> urlSession() const { return urlSession_; }
  void setUrlSession(std::shared_ptr<WFURLSession> session) { urlSession_ = std::move(session); }

 private:
  std::weak_ptr<WFSettings> settings_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFPayloadBuilder> payloadBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
};
