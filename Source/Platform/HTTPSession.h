#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wrenfeather/Platform/Dispatch.h>
#include <wrenfeather/Platform/Error.h>

namespace wrenfeather::platform {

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

// URL error codes the HTTP session reports beyond the ones every layer needs (Platform/Error.h).
inline constexpr long kURLErrorAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr long kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr long kURLErrorServerCertificateUntrusted = -1202;

struct HTTPSessionConfiguration {
  // A request fails with kURLErrorTimedOut when it stalls for this long: no byte moves, or too
  // few to be progress (the curl port's floor is 64 bytes a second over the window, far below any
  // working link, so an answer dripping a byte at a time cannot hold a connection for ever).
  // Also bounds the time to connect. Real seconds: it is the network that stalls. The curl port
  // rounds the stall window up to whole seconds (at least one).
  double timeoutIntervalForRequest = 60.0;
  // Connections kept open to one host at a time; further requests wait for a free connection.
  long maximumConnectionsPerHost = 6;
  // An answer whose body (or whose headers) grow past this many bytes fails with
  // kURLErrorDataLengthExceedsMaximum, announced or chunked; nothing of it is passed on.
  std::size_t maximumResponseBytes = 16 * 1024 * 1024;
  // PEM file of the certificates to trust in place of the system's; empty: the system's. Peer
  // and host verification stay on either way (tests trust a throw-away certificate this way).
  std::string certificateAuthorityFile;
};

// An HTTP session: data tasks whose completions run, one at a time, on the session's own serial
// callback queue, never inline from resume(). TLS certificate and host verification are always
// on. Redirects are followed only to http and https, and a request that starts on https only to
// https (a refused redirect fails with kURLErrorAppTransportSecurityRequiresSecureConnection when
// it leads to http, kURLErrorUnsupportedURL for any other scheme; the description names the
// target). Thread-safe.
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

}  // namespace wrenfeather::platform
