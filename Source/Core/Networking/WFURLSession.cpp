#include "Core/Networking/WFURLSession.h"

#include <utf8cpp/utf8.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/NSDictionary+WFJSON.h"
#include "Categories/NSMutableURLRequest+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Core/WFError.h"
#include "Platform/Mutex.h"

namespace {

constexpr const char* kNoHTTPAnswerDescription =
    "No HTTP status code found: no server response received, or received a response object of "
    "unexpected type.";

struct RequestCounter {
  wrenfeather::platform::Mutex mutex;
  std::uint32_t value WF_GUARDED_BY(mutex) = 1;
};

RequestCounter& requestCounter() {
  // Never destroyed: queues still send requests while the process exits.
  static auto* counter = new RequestCounter();
  return *counter;
}

// "RQST0001", "RSPN9999".
std::string numbered(const char* prefix, std::uint32_t requestId) {
  // Written by hand rather than by snprintf: every request logs its number.
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, requestId);
  const std::size_t count = ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0;
  std::string text(prefix);
  if (count < 4) text.append(4 - count, '0');
  text.append(digits, count);
  return text;
}

// Skips building DEBUG lines (and their payload copies) nobody will see.
bool debugLogging() { return WFLogEnabled(WFLogLevelDebug); }

std::optional<std::string> utf8Text(const std::optional<std::vector<std::uint8_t>>& data) {
  if (!data) return std::nullopt;
  // Anything that is not UTF-8 (stray bytes, overlong forms, surrogates) is no text.
  if (!utf8::is_valid(data->begin(), data->end())) return std::nullopt;
  return std::string(data->begin(), data->end());
}

// What the answer handler and the expiry handler of one request share. The background task is
// ended once, by whichever of them comes first.
struct RequestState {
  std::uint32_t requestId = 0;
  std::string method;
  std::string url;
  std::string taskName;
  std::weak_ptr<wrenfeather::platform::Application> application;
  // Besides guarding the single end, this tells a late expiry that the answer has already arrived.
  std::atomic<bool> ended{false};

  // The platform may call the expiry handler before beginBackgroundTask has returned its
  // identifier to us (from another thread, or from within the call). Such an expiry waits here
  // and is run by the starter as soon as the identifier is known.
  wrenfeather::platform::Mutex mutex;
  wrenfeather::platform::BackgroundTaskIdentifier backgroundTask WF_GUARDED_BY(mutex) =
      wrenfeather::platform::kBackgroundTaskInvalid;
  bool identifierKnown WF_GUARDED_BY(mutex) = false;
  bool expiryWaiting WF_GUARDED_BY(mutex) = false;

  void endBackgroundTask() {
    if (ended.exchange(true)) return;
    wrenfeather::platform::BackgroundTaskIdentifier identifier;
    {
      wrenfeather::platform::MutexLock lock(mutex);
      identifier = backgroundTask;
    }
    if (identifier == wrenfeather::platform::kBackgroundTaskInvalid) return;
    if (auto app = application.lock()) app->endBackgroundTask(identifier);
  }

  // The expiry handler's part: false when the identifier is not known yet (the expiry then waits
  // for the starter).
  bool expiryMayRun() {
    wrenfeather::platform::MutexLock lock(mutex);
    if (identifierKnown) return true;
    expiryWaiting = true;
    return false;
  }

  // The starter's part: stores the identifier; true when an expiry came first and is now due.
  bool storeIdentifier(wrenfeather::platform::BackgroundTaskIdentifier identifier) {
    wrenfeather::platform::MutexLock lock(mutex);
    backgroundTask = identifier;
    identifierKnown = true;
    return expiryWaiting;
  }

  wrenfeather::platform::BackgroundTaskIdentifier identifier() {
    wrenfeather::platform::MutexLock lock(mutex);
    return backgroundTask;
  }
};

// Ends the background task when the answer handler leaves, even if the caller's callback throws.
class BackgroundTaskEnder {
 public:
  explicit BackgroundTaskEnder(RequestState& state) : state_(state) {}
  ~BackgroundTaskEnder() { state_.endBackgroundTask(); }
  BackgroundTaskEnder(const BackgroundTaskEnder&) = delete;
  BackgroundTaskEnder& operator=(const BackgroundTaskEnder&) = delete;

 private:
  // A plain reference is enough: the answer handler's shared_ptr keeps the state alive for the
  // whole call.
  RequestState& state_;
};

void requestFailedWithError(const RequestState& state, long statusCode,
                            const wrenfeather::platform::ErrorPtr& error,
                            const WFTextCompletion& completion) {
  WFLogMessage(WFLogLevelError, numbered("RSPN", state.requestId) + " " + state.method + " ERROR " +
                                    std::to_string(statusCode) + " " + state.url + "\n" +
                                    (error ? error->description : std::string("(null)")));
  if (completion) completion(std::nullopt, statusCode, error);
}

void handleAnswer(RequestState& state, const WFTextCompletion& completion,
                  const std::optional<std::vector<std::uint8_t>>& data,
                  const std::optional<wrenfeather::platform::HTTPResponse>& response,
                  const wrenfeather::platform::ErrorPtr& error) {
  BackgroundTaskEnder ender(state);
  if (error) {
    requestFailedWithError(state, -1, error, completion);
    return;
  }
  if (!response) {
    requestFailedWithError(
        state, -1, WFError::errorWithDomain(WFErrorDomainNetwork, 1, kNoHTTPAnswerDescription),
        completion);
    return;
  }
  const long status = response->statusCode;
  if (status < 200 || status > 299) {
    requestFailedWithError(state, status,
                           WFError::errorWithDomain(WFErrorDomainNetwork, status,
                                                    "Network request error with HTTP status code " +
                                                        std::to_string(status)),
                           completion);
    return;
  }
  std::optional<std::string> text = utf8Text(data);
  if (debugLogging()) {
    WFLogMessage(WFLogLevelDebug,
                 numbered("RSPN", state.requestId) + " " + state.method + " SUCCESS " +
                     std::to_string(status) + " " + response->url,
                 text ? std::optional<nlohmann::json>(*text) : std::nullopt);
  }
  if (completion) completion(std::move(text), status, nullptr);
}

}  // namespace

WFURLSession::WFURLSession(std::shared_ptr<wrenfeather::platform::HTTPSession> session,
                           std::weak_ptr<wrenfeather::platform::Application> application)
    : session_(std::move(session)), application_(std::move(application)) {}

std::uint32_t WFURLSession::incrementAndGetCounter() {
  RequestCounter& counter = requestCounter();
  wrenfeather::platform::MutexLock lock(counter.mutex);
  std::uint32_t value = counter.value;
  if (value == 10000) value = 1;
  counter.value = value + 1;
  return value;
}

void WFURLSession::setCounterForTesting(std::uint32_t value) {
  RequestCounter& counter = requestCounter();
  wrenfeather::platform::MutexLock lock(counter.mutex);
  counter.value = value;
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::GET(const std::string& url,
                                                                   WFTextCompletion completion) {
  return send(WFHTTPMethodGET, url, nullptr, false, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::DELETE(const std::string& url,
                                                                      WFTextCompletion completion) {
  return send(WFHTTPMethodDELETE, url, nullptr, false, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::POST(const std::string& url,
                                                                    const nlohmann::json& payload,
                                                                    bool isFormSubmit,
                                                                    WFTextCompletion completion) {
  return send(WFHTTPMethodPOST, url, &payload, isFormSubmit, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::PUT(const std::string& url,
                                                                   const nlohmann::json& payload,
                                                                   WFTextCompletion completion) {
  return send(WFHTTPMethodPUT, url, &payload, false, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::GETJSON(
    const std::string& url, WFJSONCompletion completion) {
  return GET(url, jsonAnswer(std::move(completion)));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::POSTWithJSONResponse(
    const std::string& url, const nlohmann::json& payload, bool isFormSubmit,
    WFJSONCompletion completion) {
  return POST(url, payload, isFormSubmit, jsonAnswer(std::move(completion)));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::send(WFHTTPMethodType method,
                                                                    const std::string& url,
                                                                    const nlohmann::json* payload,
                                                                    bool isFormSubmit,
                                                                    WFTextCompletion completion) {
  const std::uint32_t requestId = incrementAndGetCounter();
  if (payload == nullptr) {
    return sendText(method, url, requestId, nullptr, isFormSubmit, std::move(completion));
  }
  std::string jsonText = wf_asJSON(*payload);  // "" when it cannot be encoded (logged there)
  return sendText(method, url, requestId, &jsonText, isFormSubmit, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::POSTJSONText(
    const std::string& url, std::string jsonText, bool isFormSubmit, WFTextCompletion completion) {
  return sendText(WFHTTPMethodPOST, url, incrementAndGetCounter(), &jsonText, isFormSubmit,
                  std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::sendText(
    WFHTTPMethodType method, const std::string& url, std::uint32_t requestId, std::string* jsonText,
    bool isFormSubmit, WFTextCompletion completion) {
  wrenfeather::platform::HTTPRequest request;
  request.url = url;
  if (jsonText != nullptr) {
    // The body is written once, in place: no encoded or prefixed copies on the caller's thread.
    if (isFormSubmit) {
      static constexpr std::string_view kPrefix = "payload=";
      request.body.reserve(kPrefix.size() + jsonText->size() * 3);
      request.body.assign(kPrefix.begin(), kPrefix.end());
      wf_appendPercentEncoded(*jsonText, wf_formURLEncodingAllowedCharacterSet(), request.body);
      request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    } else {
      request.body.assign(jsonText->begin(), jsonText->end());
      request.headers.emplace_back("Content-Type", "application/json");
    }
  }
  wrenfeather::setWFHTTPMethod(request, method);

  if (debugLogging()) {
    std::string line = numbered("RQST", requestId);
    line.reserve(line.size() + request.method.size() + url.size() + 2);
    line.append(" ").append(request.method).append(" ").append(url);
    WFLogMessage(
        WFLogLevelDebug, std::move(line),
        jsonText != nullptr ? std::optional<nlohmann::json>(std::move(*jsonText)) : std::nullopt);
  }
  return startDataTaskWithRequest(std::move(request), requestId, std::move(completion));
}

std::shared_ptr<wrenfeather::platform::DataTask> WFURLSession::startDataTaskWithRequest(
    wrenfeather::platform::HTTPRequest request, std::uint32_t requestId,
    WFTextCompletion completion) {
  if (!session_) return nullptr;

  auto state = std::make_shared<RequestState>();
  state->requestId = requestId;
  state->method = request.method;
  state->url = request.url;
  state->taskName = std::to_string(requestId);
  state->application = application_;

  std::shared_ptr<wrenfeather::platform::DataTask> task = session_->dataTask(
      std::move(request), [state, completion = std::move(completion)](
                              std::optional<std::vector<std::uint8_t>> data,
                              std::optional<wrenfeather::platform::HTTPResponse> response,
                              wrenfeather::platform::ErrorPtr error) {
        handleAnswer(*state, completion, data, response, error);
      });
  if (!task) return nullptr;

  if (auto app = application_.lock()) {
    // Stops the request when the system ends its background time; after the answer it does
    // nothing (the task is ended, nothing is left to stop).
    auto expire = [state, task] {
      if (state->ended.load()) return;
      WFLogMessage(WFLogLevelError, "Network background task with id " +
                                        std::to_string(state->identifier()) + " and name " +
                                        state->taskName +
                                        " did not complete - forced to stop by the system");
      task->cancel();
      state->endBackgroundTask();
    };
    // The handler keeps the task so that it can still cancel it once every caller let go.
    const wrenfeather::platform::BackgroundTaskIdentifier identifier =
        app->beginBackgroundTask(state->taskName, [state, expire] {
          if (state->expiryMayRun()) expire();
        });
    if (state->storeIdentifier(identifier)) expire();
  }
  task->resume();
  return task;
}

WFTextCompletion WFURLSession::jsonAnswer(WFJSONCompletion completion) {
  return [completion = std::move(completion)](std::optional<std::string> text, long statusCode,
                                              wrenfeather::platform::ErrorPtr error) {
    if (!completion) return;
    if (error) {
      completion(std::nullopt, statusCode, std::move(error));
      return;
    }
    completeWithJSONString(text, statusCode, completion);
  };
}

void WFURLSession::completeWithJSONString(const std::optional<std::string>& text, long statusCode,
                                          const WFJSONCompletion& completion) {
  wrenfeather::platform::ErrorPtr error;
  std::optional<nlohmann::json> value = wf_dictionaryWithJSON(text, &error);
  if (completion) completion(std::move(value), statusCode, std::move(error));
}
