#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A loopback HTTP server playing the service, for tests, benchmarks and the demo host.
//
// Serves on 127.0.0.1 at an ephemeral port, on threads of its own, over plain HTTP (start()) or
// TLS with a given certificate (startTLS()). Every request is recorded as it
// arrives (before any scripted delay), and answered from the script: the newest script whose
// method and path pattern match wins, else the default answer (200, "{}"). All methods are
// thread-safe.
//
//   ServiceStandIn standIn;
//   standIn.start();
//   standIn.script("GET", "/api/apps/.*/tag/.*", {.status = 404, .body = ""});
//   ... requests to standIn.baseUrl() ...
//   standIn.waitForRequests(1, 5.0);
//   auto sent = standIn.requests();

struct RecordedRequest {
  std::string method;
  std::string path;   // as it crossed the wire, still percent-encoded
  std::string query;  // raw text after "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first value of a header, names compared case-insensitively.
  std::optional<std::string> header(const std::string& name) const;
  // path, plus "?" and the query when there is one.
  std::string target() const;
};

struct StandInAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {};  // Content-Type: JSON if absent
  std::string body = "{}";
  double delaySeconds = 0;       // real seconds before anything is sent
  double stallSeconds = 0;       // real seconds between the headers and the body
  bool closeConnection = false;  // sends half the body, then drops the connection
  // Chunked body that never ends: the body ("x" when empty) again and again, in chunks of at
  // least 64 KiB, until the client goes away or the stand-in stops.
  bool endlessBody = false;
  // Chunked body sent one byte at a time, this many real seconds apart (with endlessBody, for
  // ever).
  double dripSeconds = 0;
};

class ServiceStandIn {
 public:
  using Answer = StandInAnswer;

  ServiceStandIn();
  ~ServiceStandIn();  // stops
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  // Binds and starts serving; throws std::runtime_error when no port can be bound.
  void start();
  // The same over TLS with a PEM certificate and key; throws std::runtime_error when they cannot
  // be used. baseUrl() is then "https://127.0.0.1:PORT".
  void startTLS(const std::string& certificateFile, const std::string& keyFile);
  // Stops serving; cuts scripted delays and stalls short. Idempotent.
  void stop();

  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT", or https after startTLS()

  // `method` "" or "*" matches any method; `pathPattern` is an ECMAScript regex that must match
  // the whole raw path.
  void script(const std::string& method, const std::string& pathPattern, Answer answer);
  void setDefaultAnswer(Answer answer);
  void clearScripts();

  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // Blocks until at least `count` requests were recorded or `realSeconds` passed.
  bool waitForRequests(std::size_t count, double realSeconds) const;

 private:
  struct Impl;
  void serve();
  std::unique_ptr<Impl> impl_;
};

// A self-signed certificate for 127.0.0.1 and localhost with its key, made by the openssl tool in
// `folder` (valid one day). Nullopt, with the reason in `why`, when the tool is missing or fails.
struct ThrowAwayCertificate {
  std::string certificateFile;
  std::string keyFile;
};
std::optional<ThrowAwayCertificate> makeThrowAwayCertificate(const std::string& folder,
                                                             std::string* why);

// Decodes a form body "payload=<percent-encoded JSON>"; null when it is not one.
nlohmann::json decodeFormPayload(const std::string& body);
