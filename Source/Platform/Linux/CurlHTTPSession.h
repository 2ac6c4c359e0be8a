#pragma once

#include <memory>

#include <wrenfeather/Platform/HTTPSession.h>

namespace wrenfeather::platform {

// The HTTPSession port on libcurl.
//
// One worker thread per session drives a curl multi handle; both (and libcurl's process-wide
// state) are made by the first request, not with the session. resume() and cancel() only queue a
// command and wake the worker, so the caller's thread never blocks on the network. Completions are
// posted to the session's own serial callback queue, once per task, never inline from resume() or
// cancel(); while the worker stays busy, those of transfers that finish meanwhile are held back
// (for at most a millisecond) and go as one task, in the order they finished. Every transfer
// verifies the TLS certificate and host name, follows redirects only to http and https (only to
// https once on https), sends exactly the request's headers (curl's own Accept and Expect are
// suppressed; Host and Content-Length are curl's; a PUT always carries Content-Length), fails with
// kURLErrorTimedOut when the transfer stalls for the configured interval, and with
// kURLErrorDataLengthExceedsMaximum when the answer outgrows the configured cap. Transport failures
// become platform::Error values in kURLErrorDomain carrying curl's message.
//
// Thread-safe. Destroying the session stops its worker; tasks still running complete with
// kURLErrorCancelled. Tasks may outlive their session (resume() then completes them as cancelled).
class CurlHTTPSession final : public HTTPSession {
 public:
  explicit CurlHTTPSession(HTTPSessionConfiguration configuration);
  ~CurlHTTPSession() override;
  CurlHTTPSession(const CurlHTTPSession&) = delete;
  CurlHTTPSession& operator=(const CurlHTTPSession&) = delete;

  std::shared_ptr<DataTask> dataTask(HTTPRequest request, DataTaskCompletion completion) override;
  std::shared_ptr<Queue> callbackQueue() const override;
  const HTTPSessionConfiguration& configuration() const override;

  class Engine;

 private:
  HTTPSessionConfiguration configuration_;
  std::shared_ptr<Queue> callbackQueue_;
  std::shared_ptr<Engine> engine_;
};

// Keeps libcurl's process-wide state initialised while held. Every user of libcurl in the process
// (sessions, benchmarks) holds one; curl_global_init runs once, on first use.
std::shared_ptr<void> retainCurlGlobal();

}  // namespace wrenfeather::platform
