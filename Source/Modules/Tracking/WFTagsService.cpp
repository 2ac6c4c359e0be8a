/*
 * Reads, sets and deletes tags over HTTP and hands each outcome to the caller's completion on the
 * main queue. Writes pass through writeBody, which adds the basic data, and writeAnswer, which
 * adapts the completion to the HTTP client; reads go through examineAnswer, because a read that
 * succeeds as a request can still report a failure in its JSON. Answer closures hold copies of
 * what they need and not the service, so they do not depend on its lifetime. Without a URL builder
 * or an HTTP client nothing is sent and the completion is not called.
 */
#include "Modules/Tracking/WFTagsService.h"

#include <utility>

#include "Categories/NSObject+WFDescription.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFPayloadBuilder.h"
#include "Core/Networking/WFPayloadOptions.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Core/WFError.h"
#include "Core/WFException.h"
#include "Platform/Dispatch.h"

namespace {

// Codes within WFErrorDomainTag. They reach the application through the completion's error, so
// each number has to keep its meaning.
constexpr long kTagErrorBlankName = 0;
constexpr long kTagErrorTrackingIdNotFound = 1;
constexpr long kTagErrorNoSuchTag = 2;
constexpr long kTagErrorUnusableAnswer = 3;

void onMainQueue(std::function<void()> task) {
  // Always queued, never run in place, so a completion does not run inside the call that was given
  // it, even for a blank name refused at once.
  wrenfeather::platform::Dispatch::mainQueue()->async(std::move(task));
}

// A successful read answer: the value as text, or the tag-domain error it stands for.
wrenfeather::platform::ErrorPtr examineAnswer(const std::optional<nlohmann::json>& answer,
                                              const std::string& name,
                                              const std::string& trackingId,
                                              std::optional<std::string>& value) {
  // The value is filled in only when null is returned, so the caller gets either a value or an
  // error. An absent answer counts as no object and ends in the last error below.
  const bool isObject = answer && answer->is_object();
  // Tested before the value, so an answer holding both entries is a failure. Only the presence of
  // the key matters, whatever it contains.
  if (isObject && answer->contains("error")) {
    if (WFLogEnabled(WFLogLevelError)) {
      WFLogMessage(WFLogLevelError, "Tags: tracking id " + trackingId + " not found");
    }
    return WFError::errorWithDomain(
        WFErrorDomainTag, kTagErrorTrackingIdNotFound,
        "Could not get tag because the tracking id " + trackingId + " was not found");
  }
  if (isObject) {
    if (auto found = answer->find("value"); found != answer->end()) {
      // JSON null means that the tag does not exist. Values such as 0, false or an empty string
      // are not null and count as found.
      if (found->is_null()) {
        if (WFLogEnabled(WFLogLevelError)) {
          WFLogMessage(WFLogLevelError, "Tags: tag with name \"" + name + "\" does not exist");
        }
        return WFError::errorWithDomain(WFErrorDomainTag, kTagErrorNoSuchTag,
                                        "Tag with name " + name + " does not exist");
      }
      value = wf_description(*found);
      return nullptr;
    }
  }
  // An answer that is no object, or an object with neither entry, tells nothing: reporting it
  // as success without a value would hide a broken answer.
  if (WFLogEnabled(WFLogLevelError)) {
    WFLogMessage(WFLogLevelError,
                 "Tags: answer for " + name + " tag holds neither a value nor an error.");
  }
  return WFError::errorWithDomain(WFErrorDomainTag, kTagErrorUnusableAnswer,
                                  "Tag answer for " + name + " holds neither a value nor an error");
}

}  // namespace

WFTagsService::WFTagsService(std::weak_ptr<WFSettings> settings,
                             std::shared_ptr<WFURLBuilder> urlBuilder,
                             std::shared_ptr<WFPayloadBuilder> postBuilder,
                             std::shared_ptr<WFURLSession> urlSession)
    : settings_(std::move(settings)),
      urlBuilder_(std::move(urlBuilder)),
      postBuilder_(std::move(postBuilder)),
      urlSession_(std::move(urlSession)) {}

void WFTagsService::getTag(const std::optional<std::string>& name, ValueCompletion completion) {
  // An absent name must be caught before *name is read below; a blank one is refused with the same
  // error.
  if (!name || name->empty()) {
    WFLogMessage(WFLogLevelError, "Tags: cannot get tag with nil or blank name");
    if (completion) {
      auto error = WFError::errorWithDomain(WFErrorDomainTag, kTagErrorBlankName,
                                            "Cannot get tag with nil or blank name");
      onMainQueue([completion = std::move(completion), error] { completion(std::nullopt, error); });
    }
    return;
  }

  auto settings = settings_.lock();
  // Kept for the messages: the answer may arrive after the tracking id has changed.
  const std::string trackingId = settings ? settings->trackingId() : "(null)";
  if (!urlBuilder_ || !urlSession_) return;
  const std::string url = urlBuilder_->tagURLWithTagName(*name);

  // The name and tracking id are captured by value, since the caller's string may be gone by the
  // time the answer arrives.
  urlSession_->GETJSON(
      url, [name = *name, trackingId, completion = std::move(completion)](
               std::optional<nlohmann::json> result, long, wrenfeather::platform::ErrorPtr error) {
        std::optional<std::string> value;
        // An error from the HTTP client is passed on unchanged and the result is not examined; the
        // value stays absent.
        if (error) {
          if (WFLogEnabled(WFLogLevelError)) {
            WFLogMessage(WFLogLevelError, "Tags: error retrieving " + name + " tag.");
          }
        } else {
          error = examineAnswer(result, name, trackingId, value);
        }
        // The answer is examined and its problems logged even when the caller gave no completion.
        if (completion) {
          onMainQueue([completion, value = std::move(value), error = std::move(error)] {
            completion(value, error);
          });
        }
      });
}

// The steps are ordered so that bad input stops early: a blank name ends in an error through the
// completion, and an unknown type raises before the body is built. The value itself is not checked
// against the type; it is sent as given.
void WFTagsService::setTag(const std::optional<std::string>& name, const nlohmann::json& value,
                           WFTagType type, Completion completion) {
  if (!name || name->empty()) {
    WFLogMessage(WFLogLevelError, "Tags: cannot set tag with nil or blank name");
    if (completion) {
      auto error = WFError::errorWithDomain(WFErrorDomainTag, kTagErrorBlankName,
                                            "Cannot set tag with nil or blank name");
      onMainQueue([completion = std::move(completion), error] { completion(error); });
    }
    return;
  }

  const std::string url = urlBuilder_ ? urlBuilder_->updateTagURL() : std::string();
  const std::string typeText = tagTypeToString(type);  // raises before anything is sent
  // A braced list in which every element is a pair starting with a string becomes a JSON object,
  // so this yields the keys "name", "value" and "type" and not an array of arrays.
  nlohmann::json body = writeBody({{"name", *name}, {"value", value}, {"type", typeText}});
  if (WFLogEnabled(WFLogLevelDebug)) {
    WFLogMessage(WFLogLevelDebug, "Tags: set tag with Name: \"" + *name + "\", Value: \"" +
                                      wf_description(value) + "\", Type: \"" + typeText + "\"");
  }
  // Checked only now, so an unknown type raises and the call is logged even when there is nowhere
  // to send it. The URL is not used unless this check passes.
  if (!urlBuilder_ || !urlSession_) return;
  urlSession_->POST(url, body, false, writeAnswer(std::move(completion)));
}

// The tags travel unchanged under the single key "tags". Names and types are not checked as in
// setTag, so the caller must supply the complete entries; an empty list is still sent.
void WFTagsService::batchSetTags(const nlohmann::json& tags, Completion completion) {
  const std::string url = urlBuilder_ ? urlBuilder_->updateTagURL() : std::string();
  nlohmann::json body = writeBody({{"tags", tags}});
  if (WFLogEnabled(WFLogLevelDebug)) {
    WFLogMessage(WFLogLevelDebug, "Tags: batch set tags: " + wf_description(tags));
  }
  if (!urlBuilder_ || !urlSession_) return;
  urlSession_->POST(url, body, false, writeAnswer(std::move(completion)));
}

void WFTagsService::deleteAllTagsWithCompletionHandler(Completion completion) {
  const std::string url = urlBuilder_ ? urlBuilder_->deleteAllTagsURL() : std::string();
  // The settings are read only for the log line. The request has no body, so its URL is all this
  // method gives the HTTP client.
  auto settings = settings_.lock();
  if (WFLogEnabled(WFLogLevelDebug)) {
    WFLogMessage(WFLogLevelDebug, "Tags: delete all tags for tracking ID " +
                                      (settings ? settings->trackingId() : std::string("(null)")));
  }
  if (!urlBuilder_ || !urlSession_) return;
  urlSession_->DELETE(url, writeAnswer(std::move(completion)));
}

std::string WFTagsService::tagTypeToString(WFTagType type) {
  // There is no default case: a number outside the enumeration, such as 7 cast to WFTagType, falls
  // past the switch and raises with a message ending in "Type was: 7". Nothing is returned after
  // that call, so it must not come back. A new tag type needs its own case here.
  switch (type) {
    case WFTagTypeString:
      return "string";
    case WFTagTypeNumeric:
      return "numeric";
    case WFTagTypeTimestamp:
      return "timestamp";
  }
  WFRaise("Invalid Tag Type Exception",
          "An invalid WFTagType was provided to Wrenfeather.setTag(). Type was: " +
              std::to_string(static_cast<unsigned long>(type)));
}

nlohmann::json WFTagsService::writeBody(nlohmann::json body) const {
  // Without a payload builder the body goes out as it is, lacking the basic data.
  if (!postBuilder_) return body;
  return postBuilder_->payloadWithOptions([&body](WFPayloadOptions& options) {
    options.setBody(body);
    options.setIncludeBasicData(true);
    // Tag bodies ask for no separator, whereas session and event bodies ask for the underscore, so
    // the setting cannot be shared between them.
    options.setBasicDataSeparator(WFBasicDataSeparatorNone);
  });
}

std::function<void(std::optional<std::string>, long, wrenfeather::platform::ErrorPtr)>
WFTagsService::writeAnswer(Completion completion) {
  // An empty completion has to give an empty function: a wrapper around it would look callable to
  // the HTTP client and throw once the queued task ran.
  if (!completion) return nullptr;
  return [completion = std::move(completion)](std::optional<std::string>, long,
                                              wrenfeather::platform::ErrorPtr error) {
    // The response text and status are dropped, so the completion learns of a failure only through
    // the HTTP client's error. The completion is copied, not moved, because the closure's captures
    // are const.
    onMainQueue([completion, error = std::move(error)] { completion(error); });
  };
}
