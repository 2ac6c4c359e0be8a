#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Core/Networking/WFHTTPMethodType.h"
#include "Platform/Application.h"
#include "Platform/Error.h"
#include "Platform/HTTPSession.h"

// (answer body as UTF-8 text or nothing, HTTP status or -1, error or null).
using WFTextCompletion = std::function<void(std::optional<std::string> result, long statusCode,
                                            wrenfeather::platform::ErrorPtr error)>;
// (parsed JSON object or array or nothing, HTTP status or -1, error or null).
using WFJSONCompletion = std::function<void(std::optional<nlohmann::json> result, long statusCode,
                                            wrenfeather::platform::ErrorPtr error)>;

// The library's HTTP client. Each request is numbered (1..9999, wrapping, one counter for the
// process), logged as it goes out and as it ends, and holds a background task of the application
// until its answer arrives or the system expires it (the expiry cancels the request). Failures
// (a status outside 200-299, no HTTP answer, transport errors, expiry) are logged at ERROR and
// reported once.
//
// Threads: any thread may start a request; building, encoding, logging and starting run on the
// caller's thread. Every completion runs, exactly once, on the HTTP session's callback queue
// (never on the caller's thread from inside the call); a completion may be empty. The background
// task's expiry handler runs where the application calls it (the main thread).
// Ownership: the session is owned; the application is not (when it is gone, requests run without a
// background task). The returned task may be dropped: the request still runs.
class WFURLSession {
 public:
  WFURLSession(std::shared_ptr<wrenfeather::platform::HTTPSession> session,
               std::weak_ptr<wrenfeather::platform::Application> application);

  // Text answers.
  std::shared_ptr<wrenfeather::platform::DataTask> GET(const std::string& url,
                                                       WFTextCompletion completion);
  std::shared_ptr<wrenfeather::platform::DataTask> DELETE(const std::string& url,
                                                          WFTextCompletion completion);
  // Body: the payload as compact JSON ("application/json"), or with isFormSubmit the form text
  // "payload=<JSON percent-encoded>" ("application/x-www-form-urlencoded").
  std::shared_ptr<wrenfeather::platform::DataTask> POST(const std::string& url,
                                                        const nlohmann::json& payload,
                                                        bool isFormSubmit,
                                                        WFTextCompletion completion);
  // POST with the payload already written as compact JSON text (what wf_asJSON gives for it):
  // the same request, log lines and completion as POST of that payload.
  std::shared_ptr<wrenfeather::platform::DataTask> POSTJSONText(const std::string& url,
                                                                std::string jsonText,
                                                                bool isFormSubmit,
                                                                WFTextCompletion completion);
  std::shared_ptr<wrenfeather::platform::DataTask> PUT(const std::string& url,
                                                       const nlohmann::json& payload,
                                                       WFTextCompletion completion);

  // JSON answers: an empty body gives the network error with code 0, unparsable JSON the parser's
  // error, each with the successful status.
  std::shared_ptr<wrenfeather::platform::DataTask> GETJSON(const std::string& url,
                                                           WFJSONCompletion completion);
  std::shared_ptr<wrenfeather::platform::DataTask> POSTWithJSONResponse(
      const std::string& url, const nlohmann::json& payload, bool isFormSubmit,
      WFJSONCompletion completion);

  // The next request number. Thread-safe.
  static std::uint32_t incrementAndGetCounter();
  // Test hook: the value the next incrementAndGetCounter() starts from.
  static void setCounterForTesting(std::uint32_t value);

  std::shared_ptr<wrenfeather::platform::HTTPSession> session() const { return session_; }

 private:
  std::shared_ptr<wrenfeather::platform::DataTask> send(WFHTTPMethodType method,
                                                        const std::string& url,
                                                        const nlohmann::json* payload,
                                                        bool isFormSubmit,
                                                        WFTextCompletion completion);
  // `jsonText` null: no body.
  std::shared_ptr<wrenfeather::platform::DataTask> sendText(
      WFHTTPMethodType method, const std::string& url, std::uint32_t requestId,
      std::string* jsonText, bool isFormSubmit, WFTextCompletion completion);
  std::shared_ptr<wrenfeather::platform::DataTask> startDataTaskWithRequest(
      wrenfeather::platform::HTTPRequest request, std::uint32_t requestId,
      WFTextCompletion completion);
  static WFTextCompletion jsonAnswer(WFJSONCompletion completion);
  static void completeWithJSONString(const std::optional<std::string>& text, long statusCode,
                                     const WFJSONCompletion& completion);

  const std::shared_ptr<wrenfeather::platform::HTTPSession> session_;
  const std::weak_ptr<wrenfeather::platform::Application> application_;
};
