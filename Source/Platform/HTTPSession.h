#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/Error.h>

namespace platform {

struct HTTPRequest {
  std::string url;  // absolute http or https URL
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, nothing added
  std::vector<std::uint8_t> body;
};

struct HTTPResponse {
  long statusCode = 0;
  std::string url;  // the effective URL, after redirects
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request. resume() starts it; cancel() ends it with a kURLErrorCancelled transport error
// (unless it already completed). Thread-safe.
class DataTask {
 public:
  virtual ~DataTask() = default;
  virtual std::uint64_t taskIdentifier() const = 0;
  virtual void resume() = 0;
  virtual void cancel() = 0;
};

// (body bytes or nullopt, response or nullopt, transport error or nullptr). Exactly one of
// "response" and "error" is set, except for an answer that is not HTTP (neither).
using DataTaskCompletion =
    std::function<void(std::optional<std::vector<std::uint8_t>> data,
                       std::optional<HTTPResponse> response, ErrorPtr error)>;

struct HTTPSessionConfiguration {
  // A request fails with kURLErrorTimedOut when no byte moves for this long (a stall time-out,
  // real seconds: it is the network that stalls).
  // Also bounds the time to connect. Real seconds; the curl port rounds the stall window up to
  // whole seconds (at least one).
  double timeoutIntervalForRequest = 60.0;
  // Connections kept open to one host at a time; further requests wait for a free connection.
  long maximumConnectionsPerHost = 6;
};

// An HTTP session: data tasks whose completions run, one at a time, on the session's own serial
// callback queue, never inline from resume(). TLS certificate and host verification are always
// on; redirects are followed only to http and https. Thread-safe.
class HTTPSession {
 public:
  virtual ~HTTPSession() = default;
  virtual std::shared_ptr<DataTask> dataTask(HTTPRequest request,
                                             DataTaskCompletion completion) = 0;
  virtual std::shared_ptr<Queue> callbackQueue() const = 0;
  virtual const HTTPSessionConfiguration& configuration() const = 0;
};

// The Linux port: libcurl's multi interface driven by one worker thread.
std::shared_ptr<HTTPSession> makeCurlHTTPSession(HTTPSessionConfiguration configuration);

}  // namespace platform
