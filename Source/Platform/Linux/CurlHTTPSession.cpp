#include "Platform/Linux/CurlHTTPSession.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Mutex.h"

namespace wrenfeather::platform {
namespace {

// URL error codes beyond the ones every layer needs (Platform/Error.h).
constexpr long kURLErrorCannotFindHost = -1003;
constexpr long kURLErrorTooManyRedirects = -1007;
constexpr long kURLErrorSecureConnectionFailed = -1200;

// Fewer bytes a second than this over a whole stall window is a stall, not progress.
constexpr long kStallFloorBytesPerSecond = 64;

// curl_global_init is not reentrant with other curl calls: one owner, initialised once, released
// only when the last holder is gone (never while a worker still runs).
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// "scheme://authority" of a URL, lower case, read without a parser: cheap enough for the
// caller's thread. Only a hint (the same host may be written two ways); empty when the text has
// no "://".
std::string lineHintOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", scheme + 3);
  std::string hint(url.substr(0, end));
  // ASCII only, without the locale's per-character call: this runs for every request.
  for (char& c : hint) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return hint;
}

// "scheme://host:port" of a URL, lower case, as curl's own parser reads it; empty when curl
// cannot read it (the transfer then fails on its own).
std::string hostKeyOf(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string key;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      key = std::string(scheme) + "://" + host + ":" + port;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return key;
}

long urlErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_COULDNT_CONNECT:
      return kURLErrorCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kURLErrorCannotFindHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kURLErrorNetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return kURLErrorUnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return kURLErrorTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return kURLErrorDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
      return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kURLErrorSecureConnectionFailed;
    default:
      return kURLErrorUnknown;
  }
}

ErrorPtr urlError(long code, std::string description, const std::string& url, long curlCode) {
  return Error::make(kURLErrorDomain, code, std::move(description),
                     {{"NSErrorFailingURLStringKey", url}, {"CURLcode", curlCode}});
}

std::atomic<std::uint64_t> nextTaskIdentifier{1};

}  // namespace

std::shared_ptr<void> retainCurlGlobal() {
  // Never destroyed: a session may still be made while the process exits.
  static const auto* global = new std::shared_ptr<CurlGlobal>(std::make_shared<CurlGlobal>());
  return *global;
}

namespace {

// The header lines of an answer are kept as they came, each behind its length, and split into
// names and values only on the callback queue: the thread that drives curl does the least it can.
void appendHeaderLine(std::string& block, std::string_view line) {
  const std::size_t length = line.size();
  block.append(reinterpret_cast<const char*>(&length), sizeof length);
  block.append(line);
}

void splitHeaderLines(std::string_view block,
                      std::vector<std::pair<std::string, std::string>>& headers) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    return s;
  };
  while (block.size() >= sizeof(std::size_t)) {
    std::size_t length = 0;
    std::memcpy(&length, block.data(), sizeof length);
    block.remove_prefix(sizeof length);
    const std::string_view line = block.substr(0, length);
    block.remove_prefix(line.size());
    const auto colon = line.find(':');
    headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
}

// What a handle's options were set for, besides the URL and the body.
struct Shape {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  bool https = false;
  bool sendsBody = false;
};

struct Transfer;
struct Line;

// How curl reads a URL option given as text; the same flags give a parsed URL the same meaning.
constexpr unsigned int kURLParseFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedURL = std::unique_ptr<CURLU, URLDeleter>;

// A curl handle with what its options point at. It carries one transfer after another: the
// callbacks reach the transfer through it, and what its options were set for is kept, so that a
// transfer like the last one sets only its body.
struct Handle {
  ~Handle() {
    easy.reset();  // before the header list and the URL it points at
  }

  EasyHandle easy;
  HeaderList headers;  // the header option's list
  Shape shape;         // what the options were set for, while `configured`
  bool configured = false;
  // The URL option, parsed once from `urlText`: curl would parse a URL given as text again at
  // every transfer, and a handle carries request after request to one URL (events). Both empty
  // when the handle has no URL of its own, or curl was handed the text (it could not be parsed).
  ParsedURL url;
  std::string urlText;
  Transfer* transfer = nullptr;  // the one it carries now
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// One request and everything curl needs while it runs. The phase and cancel flag are guarded by
// `mutex`; the curl fields are touched only by the worker thread.
struct Transfer : std::enable_shared_from_this<Transfer> {
  enum class Phase { Suspended, Resumed };

  Transfer(HTTPRequest r, DataTaskCompletion c, std::shared_ptr<Queue> q)
      : identifier(nextTaskIdentifier.fetch_add(1)),
        request(std::move(r)),
        completion(std::move(c)),
        queue(std::move(q)) {}

  // Posts the completion to the callback queue; only the first call has any effect.
  void complete(std::optional<std::vector<std::uint8_t>> data, std::optional<HTTPResponse> response,
                ErrorPtr error) {
    if (auto task = takeCompletion(std::move(data), std::move(response), std::move(error))) {
      queue->async(std::move(task));
    }
  }

  // The completion bound to its outcome, for the caller to post; empty when an earlier call
  // already took it (or there is none). Only the first call has any effect.
  std::function<void()> takeCompletion(std::optional<std::vector<std::uint8_t>> data,
                                       std::optional<HTTPResponse> response, ErrorPtr error) {
    DataTaskCompletion handler = takeHandler();
    if (!handler) return {};
    return [handler = std::move(handler), data = std::move(data), response = std::move(response),
            error = std::move(error)]() mutable {
      handler(std::move(data), std::move(response), std::move(error));
    };
  }

  // The completion of an HTTP answer the worker stored in the transfer (status, effective URL,
  // body, header lines), empty as takeCompletion's is. The answer is made up as the completion
  // runs, on the callback queue, not on the thread that drives curl; the task holds only the
  // transfer, so making it allocates nothing.
  std::function<void()> takeAnswerCompletion() {
    if (!holdsHandler()) return {};
    return [transfer = shared_from_this()] { transfer->deliverAnswer(); };
  }

  void completeCancelled() {
    complete(std::nullopt, std::nullopt,
             urlError(kURLErrorCancelled, "cancelled", request.url, CURLE_ABORTED_BY_CALLBACK));
  }

  bool isDone() const { return done.load(); }

  // For an end without an HTTP answer: what came of one is not kept.
  void discardAnswer() {
    body = {};
    responseHeaders = {};
  }

  const std::uint64_t identifier;
  const HTTPRequest request;
  DataTaskCompletion completion;  // moved out by the one complete() that wins
  const std::shared_ptr<Queue> queue;
  std::atomic<bool> done{false};

  Mutex mutex;
  Phase phase WF_GUARDED_BY(mutex) = Phase::Suspended;
  bool cancelRequested WF_GUARDED_BY(mutex) = false;
  // Set with cancelRequested, read without the lock: the worker looks at the flag itself only
  // when this says a cancel came.
  std::atomic<bool> cancelSeen{false};

  // Set by the starting thread before the worker is handed the transfer; then the worker's.
  std::string lineHint;  // lineHintOf the request's URL
  bool https = false;    // the request's URL is https
  bool sendsBody = false;

  // Worker thread only, until the answer's completion is posted; then the completion's.
  Line* line = nullptr;          // its host's line, while it waits there or is handed to curl
  std::size_t runningIndex = 0;  // in the worker's running list, while handed to curl
  std::unique_ptr<Handle> handle;
  std::vector<std::uint8_t> body;
  std::string responseHeaders;  // header lines of the current answer; see appendHeaderLine
  std::size_t headerBytes = 0;  // of the current answer
  std::size_t responseLimit = 0;
  bool tooLarge = false;  // the answer outgrew responseLimit; the write was refused
  long status = 0;
  std::string redirectedTo;  // the effective URL, when it is not the request's own

 private:
  DataTaskCompletion takeHandler() {
    if (done.exchange(true)) return {};
    DataTaskCompletion handler = std::move(completion);
    completion = nullptr;
    return handler;
  }

  // Wins the one completion, keeping the handler in place for deliverAnswer().
  bool holdsHandler() { return !done.exchange(true) && completion != nullptr; }

  void deliverAnswer() {
    DataTaskCompletion handler = std::move(completion);
    completion = nullptr;
    HTTPResponse response;
    response.statusCode = status;
    response.url = redirectedTo.empty() ? request.url : std::move(redirectedTo);
    splitHeaderLines(responseHeaders, response.headers);
    std::vector<std::uint8_t> data = std::move(body);
    body = {};
    responseHeaders = {};
    redirectedTo = {};
    handler(std::move(data), std::move(response), nullptr);
  }
};

// The transfers of one host: those handed to curl, and those waiting their turn.
struct Line {
  const std::string* key = nullptr;  // its host key, as the worker's table holds it
  long attached = 0;
  std::deque<std::shared_ptr<Transfer>> waiting;
  std::string hint;         // lineHintOf the first transfer's URL
  bool markedFull = false;  // its hint is in fullLines_
};

Transfer* carriedBy(void* user) { return static_cast<Handle*>(user)->transfer; }

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = carriedBy(user);
  const std::size_t length = size * count;
  // Chunked and unannounced bodies are only known as they arrive: stop at the cap.
  if (length > transfer->responseLimit - transfer->body.size()) {
    transfer->tooLarge = true;
    return 0;  // aborts the transfer
  }
  try {
    transfer->body.insert(transfer->body.end(), data, data + length);
  } catch (...) {
    return 0;  // aborts the transfer; exceptions must not cross curl
  }
  return length;
}

// Room for the header lines of a usual answer at once, rather than growing the block line by line.
constexpr std::size_t kUsualHeaderBytes = 512;

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = carriedBy(user);
  std::string_view line(data, size * count);
  const bool newAnswer = line.rfind("HTTP/", 0) == 0;
  if (newAnswer) transfer->headerBytes = 0;
  if (line.size() > transfer->responseLimit - transfer->headerBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->headerBytes += line.size();
  try {
    if (newAnswer) {
      transfer->responseHeaders.clear();  // a new answer: redirect, or after 100 Continue
      transfer->responseHeaders.reserve(kUsualHeaderBytes);
    } else if (line.find(':') != std::string_view::npos) {
      appendHeaderLine(transfer->responseHeaders, line);
    }
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Whether the request's body is handed to curl (POST always; GET and HEAD never; others when they
// have one, and a PUT always).
bool sendsBodyOf(const HTTPRequest& request) {
  const std::string& method = request.method;
  if (method == "POST") return true;
  if (method == "GET" || method == "HEAD") return false;
  return !request.body.empty() || method == "PUT";
}

}  // namespace

class CurlHTTPSession::Engine {
 public:
  // Nothing is made here: curl, its multi handle and the worker thread come with the first
  // request, so a session that never sends costs nothing at start-up.
  explicit Engine(const HTTPSessionConfiguration& configuration) : configuration_(configuration) {}

  ~Engine() {
    shutdown();
    idle_.clear();  // before the multi handle and curl's global state go
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // False once the engine has stopped: the caller then completes the transfer itself. A start for
  // a host whose line is full does not wake the worker: it could only queue it, and the next
  // answer on that line wakes it anyway (and a worker that finds starts queued polls not at all).
  // enqueue() takes mutex_ before it touches the list it is handed; the analysis cannot follow a
  // guarded list passed by reference.
  bool enqueueStart(std::shared_ptr<Transfer> transfer) WF_NO_THREAD_SAFETY_ANALYSIS {
    // Worked out once, here: the worker reads them from the transfer.
    transfer->lineHint = lineHintOf(transfer->request.url);
    transfer->https = startsWithIgnoringCase(transfer->request.url, "https:");
    transfer->sendsBody = sendsBodyOf(transfer->request);
    const std::string* hint = &transfer->lineHint;
    return enqueue(toStart_, std::move(transfer), hint);
  }

  bool enqueueCancel(std::shared_ptr<Transfer> transfer) WF_NO_THREAD_SAFETY_ANALYSIS {
    return enqueue(toCancel_, std::move(transfer), nullptr);
  }

  void shutdown() {
    CURLM* multi = nullptr;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      multi = multi_;
    }
    if (multi != nullptr) curl_multi_wakeup(multi);
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        worker_.join();
      }
    }
  }

 private:
  using Lines = std::unordered_map<std::string, Line>;

  bool enqueue(std::vector<std::shared_ptr<Transfer>>& list, std::shared_ptr<Transfer> transfer,
               const std::string* hint) {
    bool wake = false;
    CURLM* multi = nullptr;
    {
      MutexLock lock(mutex_);
      if (stopping_) return false;
      if (!worker_.joinable()) startLocked();
      // Read before the transfer is the worker's (the hint may be one of its fields).
      const bool lineFull = hint != nullptr && !hint->empty() && fullLines_.count(*hint) > 0;
      list.push_back(std::move(transfer));
      // One wake-up per batch: while one is pending the worker will see this command anyway.
      wake = !wakeupPending_ && !lineFull;
      wakeupPending_ = wakeupPending_ || wake;
      multi = multi_;
    }
    if (wake && multi != nullptr) curl_multi_wakeup(multi);
    return true;
  }

  // Called once, by the first command. curl's global set-up (TLS
  // libraries included, about a millisecond) and the multi handle are made on the worker, not on
  // the thread that sent the first request. Commands queued meanwhile wait in the lists, and
  // wake-ups begin once the multi handle exists.
  void startLocked() WF_REQUIRES(mutex_) {
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "wf-http-curl");
      {
        MutexLock lock(mutex_);
        global_ = retainCurlGlobal();
        multi_ = curl_multi_init();
        if (multi_ != nullptr) {
          curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                            std::max(1L, configuration_.maximumConnectionsPerHost));
        }
      }
      run();
    });
  }

  void run() {
    if (multi_ == nullptr) {
      failEverything("curl_multi_init failed");
      return;
    }
    std::vector<std::shared_ptr<Transfer>> starts;
    std::vector<std::shared_ptr<Transfer>> cancels;
    for (;;) {
      {
        MutexLock lock(mutex_);
        if (stopping_) break;
        starts.swap(toStart_);
        cancels.swap(toCancel_);
        wakeupPending_ = false;
      }
      for (auto& transfer : starts) attach(std::move(transfer));
      starts.clear();
      for (auto& transfer : cancels) detachCancelled(*transfer);
      cancels.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      if (holdFinished()) continue;
      {
        // Commands that came without a wake-up (their line was full) are taken at once.
        MutexLock lock(mutex_);
        if (stopping_ || !toStart_.empty() || !toCancel_.empty()) continue;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    postFinished();  // answers held back when the stop came
    // Stopped: whatever is still in flight or waiting ends as cancelled.
    for (auto& transfer : running_) {
      curl_multi_remove_handle(multi_, transfer->handle->easy.get());
      transfer->completeCancelled();
      transfer->discardAnswer();
      transfer->handle.reset();  // a task may outlive the engine; its handle goes with the engine
    }
    running_.clear();
    for (auto& [key, line] : lines_) {
      for (auto& transfer : line.waiting) transfer->completeCancelled();
    }
    lines_.clear();
    failEverything(nullptr);
  }

  void failEverything(const char* reason) {
    std::vector<std::shared_ptr<Transfer>> starts;
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      starts.swap(toStart_);
      toCancel_.clear();
    }
    for (auto& transfer : starts) {
      if (reason == nullptr) {
        transfer->completeCancelled();
      } else {
        transfer->complete(std::nullopt, std::nullopt,
                           urlError(kURLErrorUnknown, reason, transfer->request.url, 0));
      }
    }
  }

  // A started transfer joins its host's line: it goes to curl at once while the line has room,
  // else it waits its turn here. curl walks every handle it holds on each step, so handing it
  // thousands at once makes each step cost as much as all of them; a short line per host keeps
  // the connections busy (curl still caps them) without that, and one slow host never holds up
  // another.
  void attach(std::shared_ptr<Transfer> transfer) {
    if (cancelledBeforeStart(*transfer)) return;
    std::string hint = std::move(transfer->lineHint);
    Line& line = lineFor(transfer->request.url, hint);
    if (line.attached == 0 && line.waiting.empty()) line.hint = std::move(hint);
    transfer->line = &line;
    line.waiting.push_back(std::move(transfer));
    admitWaiting(line);
  }

  // The line of `url`'s host, made when it has none. The host key is parsed by curl once per
  // "scheme://authority" text: the same authority always gives the same key, and the parse costs
  // more than the rest of a start.
  Line& lineFor(const std::string& url, const std::string& hint) {
    std::string parsed;
    const std::string* key = &parsed;
    if (hint.empty()) {
      parsed = hostKeyOf(url);
    } else if (auto known = hostKeys_.find(hint); known != hostKeys_.end()) {
      key = &known->second;
    } else {
      parsed = hostKeyOf(url);
      // An empty key is not kept: the rest of this URL may be what curl refused.
      if (!parsed.empty()) {
        if (hostKeys_.size() >= kKnownHostKeys) hostKeys_.clear();  // many hosts: start over
        key = &hostKeys_.emplace(hint, std::move(parsed)).first->second;
      }
    }
    const auto [found, made] = lines_.try_emplace(*key);
    if (made) found->second.key = &found->first;
    return found->second;
  }

  static bool cancelledBeforeStart(Transfer& transfer) {
    if (!transfer.cancelSeen.load()) return false;
    MutexLock lock(transfer.mutex);
    if (!transfer.cancelRequested) return false;
    transfer.completeCancelled();
    return true;
  }

  long admissionWindow() const {
    return 2 * std::max(1L, configuration_.maximumConnectionsPerHost);
  }

  // Hands transfers of the line to curl while it has room; a line left empty is removed.
  void admitWaiting(Line& line) {
    while (line.attached < admissionWindow() && !line.waiting.empty()) {
      std::shared_ptr<Transfer> next = std::move(line.waiting.front());
      line.waiting.pop_front();
      if (cancelledBeforeStart(*next)) {
        next->line = nullptr;
      } else {
        admit(line, std::move(next));
      }
    }
    const bool gone = line.attached == 0 && line.waiting.empty();
    markFull(line, !gone && line.attached >= admissionWindow());
    if (gone) lines_.erase(lines_.find(*line.key));
  }

  // Tells callers whether a start for this line need wake the worker.
  void markFull(Line& line, bool full) {
    if (line.markedFull == full || line.hint.empty()) return;
    MutexLock lock(mutex_);
    if (full) {
      fullLines_.insert(line.hint);
    } else {
      fullLines_.erase(line.hint);
    }
    line.markedFull = full;
  }

  void admit(Line& line, std::shared_ptr<Transfer> transfer) {
    if (!configure(*transfer)) {
      transfer->line = nullptr;
      transfer->complete(
          std::nullopt, std::nullopt,
          urlError(kURLErrorUnknown, "could not set up the transfer", transfer->request.url, 0));
      release(*transfer, false);
      return;
    }
    if (curl_multi_add_handle(multi_, transfer->handle->easy.get()) != CURLM_OK) {
      transfer->line = nullptr;
      transfer->complete(
          std::nullopt, std::nullopt,
          urlError(kURLErrorUnknown, "could not start the transfer", transfer->request.url, 0));
      release(*transfer, false);
      return;
    }
    ++line.attached;
    transfer->runningIndex = running_.size();
    running_.push_back(std::move(transfer));
  }

  // Takes the transfer out of the running list, in constant time; null when it is not there.
  std::shared_ptr<Transfer> takeRunning(Transfer& transfer) {
    const std::size_t index = transfer.runningIndex;
    if (index >= running_.size() || running_[index].get() != &transfer) return nullptr;
    std::shared_ptr<Transfer> taken = std::move(running_[index]);
    if (index + 1 != running_.size()) {
      running_[index] = std::move(running_.back());
      running_[index]->runningIndex = index;
    }
    running_.pop_back();
    return taken;
  }

  void detachCancelled(Transfer& transfer) {
    std::shared_ptr<Transfer> keep = takeRunning(transfer);
    if (!keep) {
      dropWaiting(transfer);  // still in its line, or finished already, or never attached
      return;
    }
    curl_multi_remove_handle(multi_, keep->handle->easy.get());
    keep->completeCancelled();
    keep->discardAnswer();
    release(*keep, false);
    leaveLine(*keep);
  }

  void dropWaiting(Transfer& transfer) {
    if (transfer.line == nullptr) return;
    auto& waiting = transfer.line->waiting;
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& queued) { return queued.get() == &transfer; });
    if (it == waiting.end()) return;
    std::shared_ptr<Transfer> keep = std::move(*it);
    waiting.erase(it);
    keep->line = nullptr;
    keep->completeCancelled();
  }

  // A transfer of the line left curl: the next one in the line takes its place.
  void leaveLine(Transfer& transfer) {
    Line* line = transfer.line;
    transfer.line = nullptr;
    if (line == nullptr) return;
    --line->attached;
    admitWaiting(*line);
  }

  // Whether the answers of this pass are held back for the next one. Waking the callback thread
  // costs the worker a system call, and while the worker stays busy it would wake it for every
  // few answers. So while curl has work ready at once, finished answers wait, at most
  // kMaximumHold and kMaximumHeld of them, and go together; they go at once when the worker is
  // about to wait. The look at the sockets without waiting may take a wake-up meant for the
  // worker: the caller then goes round the loop again, which takes the commands that came with it.
  bool holdFinished() {
    if (finished_.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!holding_) {
      holding_ = true;
      heldSince_ = now;
    }
    if (finished_.size() < kMaximumHeld && now - heldSince_ < kMaximumHold) {
      int ready = 0;
      if (curl_multi_poll(multi_, nullptr, 0, 0, &ready) == CURLM_OK && ready > 0) return true;
    }
    postFinished();
    return true;
  }

  // The completions of one pass over curl's finished transfers go to their queue as one task,
  // in the order the transfers finished: the callback thread is woken once per pass, not once per
  // answer. A completion that throws does not keep the ones after it from running; the first
  // such exception is raised again once all have run, so the queue reports it as before.
  void postFinished() {
    std::size_t begin = 0;
    while (begin < finished_.size()) {
      const std::shared_ptr<Queue> queue = finished_[begin].first;
      std::size_t end = begin + 1;
      while (end < finished_.size() && finished_[end].first == queue) ++end;
      if (end - begin == 1) {
        queue->async(std::move(finished_[begin].second));
      } else {
        std::vector<std::function<void()>> batch;
        batch.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) batch.push_back(std::move(finished_[i].second));
        queue->async([batch = std::move(batch)]() mutable {
          std::exception_ptr first;
          for (auto& task : batch) {
            try {
              task();
            } catch (...) {
              if (!first) first = std::current_exception();
            }
            task = nullptr;  // its captures go as soon as it has run, as with a task of its own
          }
          if (first) std::rethrow_exception(first);
        });
      }
      begin = end;
    }
    finished_.clear();
    holding_ = false;
  }

  void completeLater(Transfer& transfer, std::function<void()> task) {
    if (task) finished_.emplace_back(transfer.queue, std::move(task));
  }

  void finish(CURL* easy, CURLcode result) {
    char* user = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &user) != CURLE_OK || user == nullptr) return;
    Transfer* carried = carriedBy(user);
    std::shared_ptr<Transfer> transfer = carried != nullptr ? takeRunning(*carried) : nullptr;
    if (!transfer) return;
    curl_multi_remove_handle(multi_, easy);

    if (result != CURLE_OK) {
      completeLater(*transfer, transfer->takeCompletion(std::nullopt, std::nullopt,
                                                        transferError(*transfer, result)));
      transfer->discardAnswer();
    } else {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 0) {
        // No HTTP answer.
        completeLater(*transfer, transfer->takeCompletion(std::nullopt, std::nullopt, nullptr));
        transfer->discardAnswer();
      } else {
        transfer->status = status;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        // Mostly the request's own URL: then the completion takes it from the request.
        if (effective != nullptr && transfer->request.url != effective) {
          transfer->redirectedTo = effective;
        }
        completeLater(*transfer, transfer->takeAnswerCompletion());
      }
    }
    release(*transfer, result == CURLE_OK);
    leaveLine(*transfer);
  }

  static ErrorPtr transferError(Transfer& transfer, CURLcode result) {
    Handle& handle = *transfer.handle;
    CURL* easy = handle.easy.get();
    std::string description =
        handle.errorBuffer[0] != '\0' ? handle.errorBuffer : curl_easy_strerror(result);
    if (transfer.tooLarge) {
      // Our write callback refused the bytes; say what curl says of a size past its maximum.
      result = CURLE_FILESIZE_EXCEEDED;
      description = curl_easy_strerror(result);
    }
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      // The effective URL is the redirect target that was refused.
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      const std::string target = effective != nullptr ? effective : "";
      const bool downgrade = startsWithIgnoringCase(transfer.request.url, "https:") &&
                             startsWithIgnoringCase(target, "http:");
      if (downgrade) {
        return urlError(kURLErrorAppTransportSecurityRequiresSecureConnection,
                        "Redirect from https to plain http refused: " + target, target,
                        static_cast<long>(result));
      }
      return urlError(kURLErrorUnsupportedURL, "Redirect to " + target + " refused: " + description,
                      target, static_cast<long>(result));
    }
    return urlError(urlErrorCode(result), std::move(description), transfer.request.url,
                    static_cast<long>(result));
  }

  // Frees the curl resources as soon as the transfer is over; the task object may live on. The
  // handle is kept for a later transfer, up to a few: making one costs more than the rest of a
  // small request's set-up. One whose transfer ended normally keeps its options for a later
  // request of the same shape (setting them all again costs as much as a small request's own work
  // in curl); any other is reset, so that no option of this transfer reaches the next. What the
  // answer's completion reads (body, header lines) stays with the transfer.
  void release(Transfer& transfer, bool endedNormally) {
    std::unique_ptr<Handle> handle = std::move(transfer.handle);
    if (!handle || !handle->easy) return;
    handle->transfer = nullptr;
    if (idle_.size() >= kIdleHandles) return;
    if (!endedNormally) reset(*handle);
    idle_.push_back(std::move(handle));
  }

  // Back to curl's defaults, with nothing left that the options pointed at.
  static void reset(Handle& handle) {
    curl_easy_reset(handle.easy.get());  // before what its options point at goes
    handle.headers.reset();
    handle.url.reset();
    handle.urlText.clear();
    handle.shape = {};
    handle.configured = false;
  }

  // A kept handle whose options were set for a request of this one's shape, or idle_.end().
  std::vector<std::unique_ptr<Handle>>::iterator configuredFor(const Transfer& transfer) {
    const HTTPRequest& request = transfer.request;
    // Newest first: the handle most recently used is the likeliest to match.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      const Handle& handle = **it;
      const Shape& shape = handle.shape;
      if (handle.configured && shape.https == transfer.https &&
          shape.sendsBody == transfer.sendsBody && shape.method == request.method &&
          shape.headers == request.headers) {
        return std::next(it).base();
      }
    }
    return idle_.end();
  }

  bool configure(Transfer& transfer) {
    transfer.responseLimit = configuration_.maximumResponseBytes;
    if (auto kept = configuredFor(transfer); kept != idle_.end()) {
      transfer.handle = std::move(*kept);
      idle_.erase(kept);
    } else {
      if (!idle_.empty()) {
        transfer.handle = std::move(idle_.back());
        idle_.pop_back();
        if (transfer.handle->configured) reset(*transfer.handle);
      } else {
        transfer.handle = std::make_unique<Handle>();
        transfer.handle->easy.reset(curl_easy_init());
        if (!transfer.handle->easy) return false;
      }
      if (!setShapeOptions(transfer)) return false;
    }
    return setTransferOptions(transfer);
  }

  // Every option but the URL and the body, for a handle at curl's defaults.
  bool setShapeOptions(Transfer& transfer) {
    Handle& handle = *transfer.handle;
    CURL* easy = handle.easy.get();
    const HTTPRequest& request = transfer.request;

    // The request's headers and nothing else: an empty "Name:" removes a header curl would add.
    bool hasAccept = false, hasExpect = false, hasContentType = false;
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next == nullptr) return false;
      list = next;
      return true;
    };
    bool ok = true;
    for (const auto& [name, value] : request.headers) {
      hasAccept = hasAccept || equalsIgnoringCase(name, "Accept");
      hasExpect = hasExpect || equalsIgnoringCase(name, "Expect");
      hasContentType = hasContentType || equalsIgnoringCase(name, "Content-Type");
      ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasAccept) ok = ok && append("Accept:");
    if (!hasExpect) ok = ok && append("Expect:");
    if (!hasContentType) ok = ok && append("Content-Type:");
    handle.headers.reset(list);
    if (!ok) return false;

    const long stallSeconds =
        std::max(1L, static_cast<long>(std::ceil(configuration_.timeoutIntervalForRequest)));
    const long connectMilliseconds =
        std::max(1L, static_cast<long>(configuration_.timeoutIntervalForRequest * 1000.0));
    // Once on https, never back to plain http: a redirect must not expose what the request sends.
    const char* redirectProtocols = transfer.https ? "https" : "http,https";

    ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!configuration_.certificateAuthorityFile.empty()) {
      ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO,
                                  configuration_.certificateAuthorityFile.c_str()) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    // An announced length past the cap fails before any of the body is read.
    const auto announcedLimit = static_cast<curl_off_t>(std::min<std::uint64_t>(
        configuration_.maximumResponseBytes,
        static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())));
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, announcedLimit) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMilliseconds) == CURLE_OK;
    // A stall: too few bytes a second over the whole window (a drip is no progress either).
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallFloorBytesPerSecond) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers.get()) == CURLE_OK;
    // What curl writes, and its error text, reach the carried transfer through the handle.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PRIVATE, &handle) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle.errorBuffer) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handle) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &writeHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handle) == CURLE_OK;
    if (!ok) return false;

    const std::string& method = request.method;
    if (method == "GET") {
      ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (method == "HEAD") {
      ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (method != "POST") {
      ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    }
    if (!ok) return false;
    handle.shape = Shape{request.method, request.headers, transfer.https, transfer.sendsBody};
    handle.configured = true;
    return true;
  }

  // What differs between requests of one shape: the URL (only when it changed) and the body.
  static bool setTransferOptions(Transfer& transfer) {
    Handle& handle = *transfer.handle;
    handle.transfer = &transfer;
    handle.errorBuffer[0] = '\0';
    const HTTPRequest& request = transfer.request;
    bool ok = setURL(handle, request.url);
    // A PUT always states its length, "Content-Length: 0" for an empty body included: servers
    // refuse a PUT without one.
    if (ok && transfer.sendsBody) {
      CURL* easy = handle.easy.get();
      const char* body =
          request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());
      const auto bodySize = static_cast<curl_off_t>(request.body.size());
      ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, bodySize) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    }
    return ok;
  }

  // The URL option, parsed here with curl's own rules so that curl need not parse it again at each
  // transfer; a URL the handle already holds is left as it is. Text that does not parse is handed
  // to curl as it is, so that the transfer fails as curl makes it fail.
  static bool setURL(Handle& handle, const std::string& url) {
    if (handle.url && handle.urlText == url) return true;
    CURL* easy = handle.easy.get();
    ParsedURL parsed(curl_url());
    if (parsed &&
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), kURLParseFlags) == CURLUE_OK) {
      // The text option goes first: curl keeps the effective URL it read from it, or from the
      // parsed URL it had, until that option is set again.
      if (curl_easy_setopt(easy, CURLOPT_URL, nullptr) != CURLE_OK ||
          curl_easy_setopt(easy, CURLOPT_CURLU, parsed.get()) != CURLE_OK) {
        return false;
      }
      handle.url = std::move(parsed);  // the one it held goes only now that curl lets it go
      handle.urlText = url;
      return true;
    }
    if (curl_easy_setopt(easy, CURLOPT_CURLU, nullptr) != CURLE_OK) return false;
    handle.url.reset();
    handle.urlText.clear();
    return curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  }

  const HTTPSessionConfiguration configuration_;

  Mutex mutex_;
  // Set once, under mutex_, by the worker as it starts.
  std::shared_ptr<void> global_ WF_GUARDED_BY(mutex_);
  CURLM* multi_ = nullptr;  // then read by the worker alone
  bool stopping_ WF_GUARDED_BY(mutex_) = false;
  bool wakeupPending_ WF_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<Transfer>> toStart_ WF_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Transfer>> toCancel_ WF_GUARDED_BY(mutex_);
  std::unordered_set<std::string> fullLines_
      WF_GUARDED_BY(mutex_);  // hints of the lines with no room

  // Worker thread only.
  std::vector<std::shared_ptr<Transfer>> running_;  // handed to curl; see Transfer::runningIndex
  Lines lines_;                                     // by host key
  static constexpr std::size_t kIdleHandles = 16;
  std::vector<std::unique_ptr<Handle>> idle_;  // handles of finished transfers, the newest last
  static constexpr std::size_t kKnownHostKeys = 64;
  std::unordered_map<std::string, std::string> hostKeys_;  // by line hint; see lineFor
  // Completions not yet posted, in the order their transfers finished; see holdFinished().
  std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> finished_;
  static constexpr std::size_t kMaximumHeld = 64;
  static constexpr std::chrono::microseconds kMaximumHold{1000};
  bool holding_ = false;
  std::chrono::steady_clock::time_point heldSince_;  // when the oldest held answer finished
  std::thread worker_;
};

namespace {

class CurlDataTask final : public DataTask {
 public:
  CurlDataTask(std::shared_ptr<Transfer> transfer, std::weak_ptr<CurlHTTPSession::Engine> engine)
      : transfer_(std::move(transfer)), engine_(std::move(engine)) {}

  std::uint64_t taskIdentifier() const override { return transfer_->identifier; }

  void resume() override {
    {
      MutexLock lock(transfer_->mutex);
      if (transfer_->phase != Transfer::Phase::Suspended || transfer_->isDone()) return;
      transfer_->phase = Transfer::Phase::Resumed;
    }
    auto engine = engine_.lock();
    if (!engine || !engine->enqueueStart(transfer_)) transfer_->completeCancelled();
  }

  void cancel() override {
    bool suspended = false;
    {
      MutexLock lock(transfer_->mutex);
      if (transfer_->isDone() || transfer_->cancelRequested) return;
      transfer_->cancelRequested = true;
      transfer_->cancelSeen.store(true);
      suspended = transfer_->phase == Transfer::Phase::Suspended;
    }
    if (suspended) {
      transfer_->completeCancelled();
      return;
    }
    // The worker either removes the running handle or, not having attached it yet, sees the flag.
    auto engine = engine_.lock();
    if (!engine || !engine->enqueueCancel(transfer_)) transfer_->completeCancelled();
  }

 private:
  const std::shared_ptr<Transfer> transfer_;
  const std::weak_ptr<CurlHTTPSession::Engine> engine_;
};

}  // namespace

CurlHTTPSession::CurlHTTPSession(HTTPSessionConfiguration configuration)
    : configuration_(configuration),
      callbackQueue_(Dispatch::makeSerialQueue("com.wrenfeather.sdk.http.callbacks")),
      engine_(std::make_shared<Engine>(configuration_)) {}

CurlHTTPSession::~CurlHTTPSession() { engine_->shutdown(); }

std::shared_ptr<DataTask> CurlHTTPSession::dataTask(HTTPRequest request,
                                                    DataTaskCompletion completion) {
  auto transfer =
      std::make_shared<Transfer>(std::move(request), std::move(completion), callbackQueue_);
  return std::make_shared<CurlDataTask>(std::move(transfer), engine_);
}

std::shared_ptr<Queue> CurlHTTPSession::callbackQueue() const { return callbackQueue_; }

const HTTPSessionConfiguration& CurlHTTPSession::configuration() const { return configuration_; }

std::shared_ptr<HTTPSession> makeCurlHTTPSession(HTTPSessionConfiguration configuration) {
  return std::make_shared<CurlHTTPSession>(configuration);
}

}  // namespace wrenfeather::platform
