/*
 * Records incoming HTTP requests and answers them from scripts, through an httplib server whose
 * listening loop has a thread of its own. Requests reach Impl::handle() on httplib's pool threads:
 * it stores the request, wakes waiters, picks an answer and sets up how the body is sent. One
 * mutex guards the stop flag, the recorded requests, the scripts and the default answer, and one
 * condition variable serves both waitForRequests() and the scripted pauses. stop() has to raise
 * the flag and notify before it joins, so that handlers held in a pause can finish.
 */
#include "ServiceStandIn.h"

#include <httplib.h>
#include <sys/socket.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The size check comes first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 0x7F can be,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib adds the peer's addresses to the headers; they never crossed the wire.
bool isPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

struct Script {
  std::string method;
  std::regex path;
  StandInAnswer answer;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// An empty query drops the "?" too, so a request for "/a?" reads back as "/a".
std::string RecordedRequest::target() const { return query.empty() ? path : path + "?" + query; }

struct ServiceStandIn::Impl {
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  bool tls = false;
  std::thread thread;
  // Set when the listening loop has ended, so that serve() does not wait for ever for a loop that
  // failed at once.
  std::atomic<bool> listenReturned{false};
  int port = 0;

  // Guards `stopping` and the members after it; not recursive, so code holding it must not call
  // pause(), isStopping() or answerFor().
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::vector<Script> scripts;
  StandInAnswer defaultAnswer;

  // Waits `seconds` of real time; false when the stand-in stops first.
  bool pause(double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return !changed.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return stopping; });
  }

  bool isStopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  StandInAnswer answerFor(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    // Searches from the newest script back: after ("GET", ".*") and then ("*", "/a"), GET /a gets
    // the second answer and GET /b the first. The answer is returned as a copy, so clearing the
    // scripts cannot disturb a response under way.
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      const bool methodMatches = it->method.empty() || it->method == "*" || it->method == method;
      if (methodMatches && std::regex_match(path, it->path)) return it->answer;
    }
    return defaultAnswer;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    // httplib percent-decodes req.path, so the raw target is preferred: "/a%20b?x=1" is recorded
    // as path "/a%20b" and query "x=1".
    const std::string& target = req.target.empty() ? req.path : req.target;
    const auto question = target.find('?');
    recorded.path = target.substr(0, question);
    if (question != std::string::npos) recorded.query = target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      if (!isPseudoHeader(name)) recorded.headers.emplace_back(name, value);
    }
    recorded.body = req.body;
    // Copied before `recorded` is moved into the list, since the script lookup still needs it.
    const std::string path = recorded.path;
    {
      // The lock ends with this block because answerFor() takes the same mutex.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(std::move(recorded));
    }
    changed.notify_all();

    StandInAnswer answer = answerFor(req.method, path);
    // The request is already recorded here, so waitForRequests() can return while the client is
    // still waiting. A pause cut short by stop() gives 503 instead of the scripted answer.
    if (answer.delaySeconds > 0 && !pause(answer.delaySeconds)) {
      res.status = 503;
      return;
    }
    res.status = answer.status;
    // Content-Type is kept out of set_header() because the calls that set the body take it as an
    // argument. If the script lists it twice, the last one wins.
    std::string contentType = "application/json";
    for (const auto& [name, value] : answer.headers) {
      if (equalsIgnoringCase(name, "Content-Type")) {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    // The first matching branch decides: a dropped connection outranks a drip, a drip outranks a
    // plain endless body, and a stall counts only without these three. The providers run after
    // handle() has returned, so they share ownership of the body instead of referring to `answer`.
    if (answer.closeConnection) {
      // Promise the whole body, send half of it, then give up: the client sees the connection
      // drop mid-body.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      // A body of 10 bytes promises 10 and sends 5. An empty one still promises 1, since a promise
      // of 0 bytes would already be kept.
      const std::size_t promised = std::max<std::size_t>(body->size(), 1);
      res.set_content_provider(promised, contentType,
                               [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
    } else if (answer.dripSeconds > 0) {
      auto body = std::make_shared<std::string>(answer.body.empty() ? "x" : answer.body);
      auto next = std::make_shared<std::size_t>(0);
      const double drip = answer.dripSeconds;
      const bool endless = answer.endlessBody;
      res.set_chunked_content_provider(
          contentType, [this, body, next, drip, endless](std::size_t, httplib::DataSink& sink) {
            if (!pause(drip)) return false;
            // `next` counts all bytes sent and the modulo wraps it: for "{}", the third byte of an
            // endless drip is "{" again, while a finite one is done when the count reaches 2.
            if (!sink.write(body->data() + *next % body->size(), 1)) return false;
            if (++*next == body->size() && !endless) sink.done();
            return true;
          });
    } else if (answer.endlessBody) {
      // The body repeated to at least 64 KiB a chunk: a few bytes a write would take minutes.
      const std::string unit = answer.body.empty() ? std::string("x") : answer.body;
      // Whole copies of the unit are appended, so chunks join without a seam: "{}" gives 65536
      // bytes, a unit of 3 bytes gives 65538.
      auto chunk = std::make_shared<std::string>();
      while (chunk->size() < 64 * 1024) *chunk += unit;
      res.set_chunked_content_provider(contentType,
                                       [this, chunk](std::size_t, httplib::DataSink& sink) {
                                         if (isStopping()) return false;
                                         return sink.write(chunk->data(), chunk->size());
                                       });
    } else if (answer.stallSeconds > 0) {
      auto body = std::make_shared<std::string>(std::move(answer.body));
      const double stall = answer.stallSeconds;
      res.set_chunked_content_provider(contentType,
                                       [this, body, stall](std::size_t, httplib::DataSink& sink) {
                                         // httplib sends the headers before it first calls the
                                         // provider, which puts this pause between headers and
                                         // body.
                                         if (!pause(stall)) return false;
                                         if (!body->empty()) sink.write(body->data(), body->size());
                                         sink.done();
                                         return true;
                                       });
    } else {
      res.set_content(answer.body, contentType);
    }
  }
};

ServiceStandIn::ServiceStandIn() : impl_(std::make_unique<Impl>()) {}

// Destroying a thread that is still joinable would terminate the process, and the handlers use
// impl_, so the loop must be joined first.
ServiceStandIn::~ServiceStandIn() { stop(); }

void ServiceStandIn::start() {
  // The thread stays joinable from serve() until stop(), so a second start changes nothing, not
  // even from plain HTTP to TLS.
  if (impl_->thread.joinable()) return;
  serve();
}

void ServiceStandIn::startTLS(const std::string& certificateFile, const std::string& keyFile) {
  if (impl_->thread.joinable()) return;
  auto server = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
  if (!server->is_valid()) {
    throw std::runtime_error("service stand-in: cannot use certificate " + certificateFile);
  }
  impl_->server = std::move(server);
  impl_->tls = true;
  serve();
}

void ServiceStandIn::serve() {
  httplib::Server& server = *impl_->server;
  // Delays and stalls hold a thread each, and so does every kept-alive connection.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(2);
  // Headers and body go out in separate writes: without this, delayed ACKs add 40 ms to some.
  server.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);

  // The server listens with a backlog of 5: a burst of new connections overflows it and the
  // client's retried SYN costs a second. Note the listening socket and widen its backlog.
  auto listening = std::make_shared<std::atomic<int>>(-1);
  // Setting this callback replaces httplib's own, so the default options are applied by hand. The
  // callback outlives this function inside the server, hence the shared pointer.
  server.set_socket_options([listening](int sock) {
    httplib::default_socket_options(sock);
    listening->store(sock);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("service stand-in: cannot bind 127.0.0.1");
  // The socket is already listening after the bind; the second listen() just changes its backlog.
  if (listening->load() >= 0) ::listen(listening->load(), SOMAXCONN);
  impl_->port = port;
  {
    // Lowered before the thread exists, or pauses after an earlier stop() would end at once.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = false;
  }
  impl_->listenReturned = false;
  impl_->thread = std::thread([this] {
    impl_->server->listen_after_bind();
    impl_->listenReturned = true;
  });
  // The server ignores stop() until its loop runs: wait for that (a moment) so stop() never hangs.
  while (!impl_->server->is_running() && !impl_->listenReturned) std::this_thread::yield();
}

void ServiceStandIn::stop() {
  {
    // Changing the flag under the mutex keeps a pause from missing the wake-up between its check
    // and its sleep. The lock must be gone before the join, because running handlers need it to
    // finish.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

// 0 until the first successful bind; stop() leaves the last port in place.
int ServiceStandIn::port() const { return impl_->port; }

std::string ServiceStandIn::baseUrl() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void ServiceStandIn::script(const std::string& method, const std::string& pathPattern,
                            Answer answer) {
  // Compiled before the lock is taken: a malformed pattern throws std::regex_error and leaves the
  // scripts unchanged.
  Script entry{method, std::regex(pathPattern, std::regex::ECMAScript), std::move(answer)};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scripts.push_back(std::move(entry));
}

void ServiceStandIn::setDefaultAnswer(Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->defaultAnswer = std::move(answer);
}

void ServiceStandIn::clearScripts() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scripts.clear();
}

std::vector<RecordedRequest> ServiceStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Returns a snapshot; later requests do not appear in it.
  return impl_->requests;
}

void ServiceStandIn::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}

bool ServiceStandIn::waitForRequests(std::size_t count, double realSeconds) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // True once the count is reached, false on timeout. The count starts again after
  // clearRequests(), and stop() does not end the wait early.
  return impl_->changed.wait_for(lock, std::chrono::duration<double>(realSeconds),
                                 [this, count] { return impl_->requests.size() >= count; });
}

std::optional<ThrowAwayCertificate> makeThrowAwayCertificate(const std::string& folder,
                                                             std::string* why) {
  // The file names are fixed, so a second call with the same folder writes to the same two files.
  ThrowAwayCertificate made{folder + "/stand-in-cert.pem", folder + "/stand-in-key.pem"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" +
      made.keyFile + "' -out '" + made.certificateFile + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (status != 0) {
    if (why) *why = "openssl could not make a certificate (status " + std::to_string(status) + ")";
    return std::nullopt;
  }
  return made;
}

nlohmann::json decodeFormPayload(const std::string& body) {
  static const std::string kPrefix = "payload=";
  // A body shorter than the prefix compares unequal too, so it also ends here.
  if (body.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
  std::string encoded = body.substr(kPrefix.size());
  std::vector<char> buffer(encoded.begin(), encoded.end());
  // The in-place decoder needs a terminated buffer it may overwrite; it returns the new end, since
  // decoding shortens the text: "%7B%7D" becomes "{}".
  buffer.push_back('\0');
  // Standard form decoding ("+" is a blank): a raw "+" from the encoder would show up as a fault.
  const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_TRUE, URI_BR_DONT_TOUCH);
  std::string decoded(static_cast<const char*>(buffer.data()), end);
  // With exceptions off, malformed JSON comes back as a discarded value, which is turned into null
  // below.
  nlohmann::json value = nlohmann::json::parse(decoded, nullptr, false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}
