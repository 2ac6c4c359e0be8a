#include "Modules/Tracking/WFEventService.h"

#include <utility>

#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Networking/WFURLSession.h"
#include "Platform/Dispatch.h"

WFEventService::WFEventService(std::weak_ptr<WFSettings> settings,
                               std::shared_ptr<WFURLBuilder> urlBuilder,
                               std::shared_ptr<WFPayloadBuilder> payloadBuilder,
                               std::shared_ptr<WFURLSession> urlSession)
    : settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      payloadBuilder_(std::move(payloadBuilder)),
      urlSession_(std::move(urlSession)) {}

// Passing nullopt leaves "phash" out of the body built here, unlike an empty string, which would
// be written as a value.
void WFEventService::registerEventWithType(const std::string& type, const std::string& label) {
  registerEventWithType(type, nlohmann::json(label), std::nullopt, nullptr);
}

// Takes string literals, which would otherwise be ambiguous between the std::string and JSON
// overloads. A null pointer becomes a missing label, because constructing a std::string from null
// is undefined.
void WFEventService::registerEventWithType(const std::string& type, const char* label) {
  registerEventWithType(type,
                        label ? std::optional<nlohmann::json>(std::string(label)) : std::nullopt,
                        std::nullopt, nullptr);
}

void WFEventService::registerEventWithType(const std::string& type, const std::string& label,
                                           const std::string& phash) {
  registerEventWithType(type, nlohmann::json(label), phash, nullptr);
}

// A null label drops only the label; the given phash is still sent.
void WFEventService::registerEventWithType(const std::string& type, const char* label,
                                           const std::string& phash) {
  registerEventWithType(type,
                        label ? std::optional<nlohmann::json>(std::string(label)) : std::nullopt,
                        phash, nullptr);
}

// An object such as {"a": 1} stays a nested value under "event_label" and is not turned into text.
void WFEventService::registerEventWithType(const std::string& type, const nlohmann::json& data) {
  registerEventWithType(type, data, std::nullopt, nullptr);
}

void WFEventService::registerEventWithType(const std::string& type, const nlohmann::json& data,
                                           const std::string& phash) {
  registerEventWithType(type, data, phash, nullptr);
}

void WFEventService::registerEventWithType(const std::string& type,
                                           std::optional<nlohmann::json> labelObject,
                                           std::optional<std::string> phash,
                                           Completion completion) {
  nlohmann::json body = nlohmann::json::object();
  if (phash) body["phash"] = *phash;
  body["event_type"] = type;
  // No label (nothing, or JSON null as data) travels as the empty text.
  body["event_label"] =
      labelObject && !labelObject->is_null() ? std::move(*labelObject) : nlohmann::json("");

  // Written straight to JSON text from the builder's kept basic data: the body is the one
  // payloadWithOptions would give, without building and encoding it as a value on every event.
  // A body that cannot be encoded takes the value's way, so the encoder reports it.
  std::optional<std::string> text;
  nlohmann::json payload;
  if (payloadBuilder_) {
    text = payloadBuilder_->basicDataPayloadJSONText(WFBasicDataSeparatorUnderscore, body);
    if (!text) {
      payload = payloadBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
        options.setBody(std::move(body));
        options.setIncludeBasicData(true);
        options.setBasicDataSeparator(WFBasicDataSeparatorUnderscore);
      });
    }
  } else {
    payload = std::move(body);
  }

  // Without a URL builder or an HTTP client there is nowhere to send to: nothing is sent and
  // the completion is never called, as with any request that never completes.
  if (!urlBuilder_ || !urlSession_) return;
  const std::string url = urlBuilder_->registerEventURL();

  WFTextCompletion answer;
  if (completion) {
    answer = [completion = std::move(completion)](std::optional<std::string>, long,
                                                  wrenfeather::platform::ErrorPtr error) {
      wrenfeather::platform::Dispatch::mainQueue()->async(
          [completion, error = std::move(error)] { completion(error); });
    };
  }
  if (text) {
    urlSession_->POSTJSONText(url, std::move(*text), true, std::move(answer));
  } else {
    urlSession_->POST(url, payload, true, std::move(answer));
  }
}
