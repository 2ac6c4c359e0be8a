#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Modules/Tracking/WFTagType.h"
#include "Platform/Error.h"

class WFSettings;
class WFURLBuilder;
class WFPayloadBuilder;
class WFURLSession;

// Reads, sets, batch-sets and deletes the tags the service keeps for the current tracking id.
// Each operation is one HTTP request; the tracking id and project key are read at each call.
//
// Thread: any. Requests are built and started on the caller's thread; a read's answer is
// examined on the HTTP client's callback queue. Every callback (each may be empty) is called at
// most once, always on the main queue and never from within the operation's own call.
// Errors: tag-domain errors (WFErrorDomainTag) for blank names (code 0), an unknown tracking id
// (1), a missing tag (2) and an answer holding neither a value nor an error (3); the HTTP
// client's errors are passed on unchanged.
// Ownership: a non-owning reference to the settings store; the others are owned. The
// collaborator setters are for the container and tests; call them before the service is used.
class WFTagsService {
 public:
  using ValueCompletion =
      std::function<void(std::optional<std::string> value, wrenfeather::platform::ErrorPtr error)>;
  using Completion = std::function<void(wrenfeather::platform::ErrorPtr error)>;

  WFTagsService(std::weak_ptr<WFSettings> settings, std::shared_ptr<WFURLBuilder> urlBuilder,
                std::shared_ptr<WFPayloadBuilder> postBuilder,
                std::shared_ptr<WFURLSession> urlSession);

  // The tag's value as text: text unchanged, numbers in decimal (true/false as 1/0), other
  // values rendered as compact JSON.
  void getTag(const std::optional<std::string>& name, ValueCompletion completion);
  // Sends {"name", "value", "type"} with the basic data. Raises WFException "Invalid Tag Type
  // Exception" for a type above 2 (with a non-blank name), before anything is sent.
  void setTag(const std::optional<std::string>& name, const nlohmann::json& value, WFTagType type,
              Completion completion);
  // Sends {"tags": tags} with the basic data; the collection is sent unchanged.
  void batchSetTags(const nlohmann::json& tags, Completion completion);
  void deleteAllTagsWithCompletionHandler(Completion completion);

  // "string", "numeric" or "timestamp"; raises WFException "Invalid Tag Type Exception" for
  // any other value.
  static std::string tagTypeToString(WFTagType type);

  std::weak_ptr<WFSettings> settings() const { return settings_; }
  void setSettings(std::weak_ptr<WFSettings> settings) { settings_ = std::move(settings); }
  std::shared_ptr<WFURLBuilder> urlBuilder() const { return urlBuilder_; }
  void setUrlBuilder(std::shared_ptr<WFURLBuilder> builder) { urlBuilder_ = std::move(builder); }
  std::shared_ptr<WFPayloadBuilder> postBuilder() const { return postBuilder_; }
  void setPostBuilder(std::shared_ptr<WFPayloadBuilder> builder) {
    postBuilder_ = std::move(builder);
  }
  std::shared_ptr<WFURLSession> urlSession() const { return urlSession_; }
  void setUrlSession(std::shared_ptr<WFURLSession> session) { urlSession_ = std::move(session); }

 private:
  nlohmann::json writeBody(nlohmann::json body) const;
  // The completion of a write request: hands the HTTP client's error to the main queue.
  static std::function<void(std::optional<std::string>, long, wrenfeather::platform::ErrorPtr)>
  writeAnswer(Completion completion);

  std::weak_ptr<WFSettings> settings_;
  std::shared_ptr<WFURLBuilder> urlBuilder_;
  std::shared_ptr<WFPayloadBuilder> postBuilder_;
  std::shared_ptr<WFURLSession> urlSession_;
};
