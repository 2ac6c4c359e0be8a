#include "Platform/Linux/CurlHTTPSession.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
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

// One request and everything curl needs while it runs. The phase and cancel flag are guarded by
// `mutex`; the curl fields are touched only by the worker thread.
struct Transfer {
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

  // The completion bound to its answer, for the caller to post; empty when an earlier call
  // already took it (or there is none). Only the first call has any effect. `rawHeaders` (see
  // appendHeaderLine) become the answer's header list, and `urlOf`, when given, its URL, as the
  // completion runs: on the callback queue, not on the thread that drives curl.
  std::function<void()> takeCompletion(std::optional<std::vector<std::uint8_t>> data,
                                       std::optional<HTTPResponse> response, ErrorPtr error,
                                       std::string rawHeaders = {},
                                       std::shared_ptr<const Transfer> urlOf = nullptr) {
    if (done.exchange(true)) return {};
    DataTaskCompletion handler = std::move(completion);
    completion = nullptr;
    if (!handler) return {};
    return [handler = std::move(handler), data = std::move(data), response = std::move(response),
            error = std::move(error), rawHeaders = std::move(rawHeaders),
            urlOf = std::move(urlOf)]() mutable {
      if (response) {
        if (urlOf) response->url = urlOf->request.url;
        splitHeaderLines(rawHeaders, response->headers);
      }
      urlOf = nullptr;
      rawHeaders = {};
      handler(std::move(data), std::move(response), std::move(error));
    };
  }

  void completeCancelled() {
    complete(std::nullopt, std::nullopt,
             urlError(kURLErrorCancelled, "cancelled", request.url, CURLE_ABORTED_BY_CALLBACK));
  }

  bool isDone() const { return done.load(); }

  const std::uint64_t identifier;
  const HTTPRequest request;
  DataTaskCompletion completion;  // moved out by the one complete() that wins
  const std::shared_ptr<Queue> queue;
  std::atomic<bool> done{false};

  Mutex mutex;
  Phase phase WF_GUARDED_BY(mutex) = Phase::Suspended;
  bool cancelRequested WF_GUARDED_BY(mutex) = false;

  // Set by the starting thread before the worker is handed the transfer; then the worker's.
  std::string lineHint;  // lineHintOf the request's URL

  // Worker thread only.
  std::string hostKey;  // scheme, host and port: the admission line it waits in
  EasyHandle easy;
  HeaderList headers;
  Shape shape;  // what the options of `easy` were set for
  std::vector<std::uint8_t> body;
  std::string responseHeaders;  // header lines of the current answer; see appendHeaderLine
  std::size_t headerBytes = 0;  // of the current answer
  std::size_t responseLimit = 0;
  bool tooLarge = false;  // the answer outgrew responseLimit; the write was refused
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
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
  auto* transfer = static_cast<Transfer*>(user);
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
    // Worked out once, here: the worker reads it from the transfer.
    transfer->lineHint = lineHintOf(transfer->request.url);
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
  // A handle of a finished transfer, kept for a later one. `configured`: its options and header
  // list are still those its last transfer, of `shape`, set; otherwise it was reset.
  struct IdleHandle {
    EasyHandle easy;
    HeaderList headers;
    Shape shape;
    bool configured = false;
  };

  // The transfers of one host: those handed to curl, and those waiting their turn.
  struct Line {
    long attached = 0;
    std::deque<std::shared_ptr<Transfer>> waiting;
    std::string hint;         // lineHintOf the first transfer's URL
    bool markedFull = false;  // its hint is in fullLines_
  };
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
      postFinished();
      {
        // Commands that came without a wake-up (their line was full) are taken at once.
        MutexLock lock(mutex_);
        if (stopping_ || !toStart_.empty() || !toCancel_.empty()) continue;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Stopped: whatever is still in flight or waiting ends as cancelled.
    for (auto& [easy, transfer] : running_) {
      curl_multi_remove_handle(multi_, easy);
      transfer->completeCancelled();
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
    transfer->hostKey = hostKeyFor(transfer->request.url, hint);
    const auto found = lines_.try_emplace(transfer->hostKey).first;
    Line& line = found->second;
    if (line.attached == 0 && line.waiting.empty()) line.hint = std::move(hint);
    line.waiting.push_back(std::move(transfer));
    admitWaiting(found);
  }

  // The host key of `url`, parsed by curl once per "scheme://authority" text: the same
  // authority always gives the same key, and the parse costs more than the rest of a start.
  std::string hostKeyFor(const std::string& url, const std::string& hint) {
    if (hint.empty()) return hostKeyOf(url);
    if (auto known = hostKeys_.find(hint); known != hostKeys_.end()) return known->second;
    std::string key = hostKeyOf(url);
    if (key.empty()) return key;  // not kept: the rest of this URL may be what curl refused
    if (hostKeys_.size() >= kKnownHostKeys) hostKeys_.clear();  // many hosts: start over
    hostKeys_.emplace(hint, key);
    return key;
  }

  static bool cancelledBeforeStart(Transfer& transfer) {
    MutexLock lock(transfer.mutex);
    if (!transfer.cancelRequested) return false;
    transfer.completeCancelled();
    return true;
  }

  long admissionWindow() const {
    return 2 * std::max(1L, configuration_.maximumConnectionsPerHost);
  }

  // Hands transfers of the line to curl while it has room.
  void admitWaiting(Lines::iterator found) {
    Line& line = found->second;
    while (line.attached < admissionWindow() && !line.waiting.empty()) {
      std::shared_ptr<Transfer> next = std::move(line.waiting.front());
      line.waiting.pop_front();
      if (!cancelledBeforeStart(*next)) admit(line, std::move(next));
    }
    const bool gone = line.attached == 0 && line.waiting.empty();
    markFull(line, !gone && line.attached >= admissionWindow());
    if (gone) lines_.erase(found);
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
      transfer->complete(
          std::nullopt, std::nullopt,
          urlError(kURLErrorUnknown, "could not set up the transfer", transfer->request.url, 0));
      return;
    }
    CURL* easy = transfer->easy.get();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      transfer->complete(
          std::nullopt, std::nullopt,
          urlError(kURLErrorUnknown, "could not start the transfer", transfer->request.url, 0));
      return;
    }
    ++line.attached;
    running_.emplace(easy, std::move(transfer));
  }

  void detachCancelled(Transfer& transfer) {
    CURL* easy = transfer.easy.get();
    auto it = easy != nullptr ? running_.find(easy) : running_.end();
    if (it == running_.end()) {
      dropWaiting(transfer);  // still in its line, or finished already, or never attached
      return;
    }
    curl_multi_remove_handle(multi_, easy);
    std::shared_ptr<Transfer> keep = std::move(it->second);
    running_.erase(it);
    keep->completeCancelled();
    release(*keep, false);
    leaveLine(keep->hostKey);
  }

  void dropWaiting(Transfer& transfer) {
    auto found = lines_.find(transfer.hostKey);
    if (found == lines_.end()) return;
    auto& waiting = found->second.waiting;
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& queued) { return queued.get() == &transfer; });
    if (it == waiting.end()) return;
    std::shared_ptr<Transfer> keep = std::move(*it);
    waiting.erase(it);
    keep->completeCancelled();
  }

  // A transfer of the line left curl: the next one in the line takes its place.
  void leaveLine(const std::string& key) {
    auto found = lines_.find(key);
    if (found == lines_.end()) return;
    --found->second.attached;
    admitWaiting(found);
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
  }

  void completeLater(Transfer& transfer, std::optional<std::vector<std::uint8_t>> data,
                     std::optional<HTTPResponse> response, ErrorPtr error,
                     std::string rawHeaders = {}, std::shared_ptr<const Transfer> urlOf = nullptr) {
    if (auto task = transfer.takeCompletion(std::move(data), std::move(response), std::move(error),
                                            std::move(rawHeaders), std::move(urlOf))) {
      finished_.emplace_back(transfer.queue, std::move(task));
    }
  }

  void finish(CURL* easy, CURLcode result) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::shared_ptr<Transfer> transfer = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);

    if (result != CURLE_OK) {
      completeLater(*transfer, std::nullopt, std::nullopt, transferError(*transfer, result));
    } else {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 0) {
        completeLater(*transfer, std::nullopt, std::nullopt, nullptr);  // no HTTP answer
      } else {
        HTTPResponse response;
        response.statusCode = status;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        // Mostly the request's own URL: then the completion copies it, off this thread.
        std::shared_ptr<const Transfer> urlOf;
        if (effective == nullptr || transfer->request.url == effective) {
          urlOf = transfer;
        } else {
          response.url = effective;
        }
        completeLater(*transfer, std::move(transfer->body), std::move(response), nullptr,
                      std::move(transfer->responseHeaders), std::move(urlOf));
      }
    }
    release(*transfer, result == CURLE_OK);
    leaveLine(transfer->hostKey);
  }

  static ErrorPtr transferError(Transfer& transfer, CURLcode result) {
    CURL* easy = transfer.easy.get();
    std::string description =
        transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(result);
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
  // handle is kept for a later transfer, up to a few per line: making one costs more than the
  // rest of a small request's set-up. One whose transfer ended normally keeps its options and
  // header list for a later request of the same shape (setting them all again costs as much as
  // a small request's own work in curl); any other is reset, so that no option of this transfer
  // reaches the next.
  void release(Transfer& transfer, bool endedNormally) {
    if (transfer.easy) {
      if (idle_.size() < kIdleHandles) {
        IdleHandle idle;
        idle.easy = std::move(transfer.easy);
        if (endedNormally) {
          // Nothing may point into the finished transfer while the handle waits.
          curl_easy_setopt(idle.easy.get(), CURLOPT_ERRORBUFFER, nullptr);
          idle.headers = std::move(transfer.headers);
          idle.shape = std::move(transfer.shape);
          idle.configured = true;
        } else {
          curl_easy_reset(idle.easy.get());
        }
        idle_.push_back(std::move(idle));
      } else {
        transfer.easy.reset();
      }
    }
    transfer.headers.reset();
    transfer.body = {};
    transfer.responseHeaders = {};
  }

  // Whether the request's body is handed to curl (POST always; GET and HEAD never; others when
  // they have one, and a PUT always).
  static bool sendsBody(const HTTPRequest& request) {
    const std::string& method = request.method;
    if (method == "POST") return true;
    if (method == "GET" || method == "HEAD") return false;
    return !request.body.empty() || method == "PUT";
  }

  static Shape shapeOf(const HTTPRequest& request) {
    return Shape{request.method, request.headers, startsWithIgnoringCase(request.url, "https:"),
                 sendsBody(request)};
  }

  // A kept handle whose options were set for a request of this one's shape, or idle_.end().
  std::vector<IdleHandle>::iterator configuredFor(const HTTPRequest& request) {
    const bool https = startsWithIgnoringCase(request.url, "https:");
    const bool body = sendsBody(request);
    // Newest first: the handle most recently used is the likeliest to match.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      const Shape& shape = it->shape;
      if (it->configured && shape.https == https && shape.sendsBody == body &&
          shape.method == request.method && shape.headers == request.headers) {
        return std::next(it).base();
      }
    }
    return idle_.end();
  }

  bool configure(Transfer& transfer) {
    transfer.responseLimit = configuration_.maximumResponseBytes;
    if (auto kept = configuredFor(transfer.request); kept != idle_.end()) {
      transfer.easy = std::move(kept->easy);
      transfer.headers = std::move(kept->headers);
      transfer.shape = std::move(kept->shape);
      idle_.erase(kept);
      return setTransferOptions(transfer);
    }
    if (!idle_.empty()) {
      transfer.easy = std::move(idle_.back().easy);
      // Reset before its header list goes: no option may point at freed memory.
      if (idle_.back().configured) curl_easy_reset(transfer.easy.get());
      idle_.pop_back();
    } else {
      transfer.easy.reset(curl_easy_init());
    }
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) return false;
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
    transfer.headers.reset(list);
    if (!ok) return false;
    transfer.shape = shapeOf(request);

    const long stallSeconds =
        std::max(1L, static_cast<long>(std::ceil(configuration_.timeoutIntervalForRequest)));
    const long connectMilliseconds =
        std::max(1L, static_cast<long>(configuration_.timeoutIntervalForRequest * 1000.0));
    // Once on https, never back to plain http: a redirect must not expose what the request sends.
    const char* redirectProtocols =
        startsWithIgnoringCase(request.url, "https:") ? "https" : "http,https";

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
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &writeHeader) == CURLE_OK;
    if (!ok) return false;

    const std::string& method = request.method;
    if (method == "GET") {
      ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (method == "HEAD") {
      ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (method != "POST") {
      ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    }
    return ok && setTransferOptions(transfer);
  }

  // The options that differ between requests of one shape: the URL, the body, and where curl
  // writes what it receives.
  static bool setTransferOptions(Transfer& transfer) {
    CURL* easy = transfer.easy.get();
    const HTTPRequest& request = transfer.request;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer) == CURLE_OK;
    // A PUT always states its length, "Content-Length: 0" for an empty body included: servers
    // refuse a PUT without one.
    if (ok && sendsBody(request)) {
      const char* body =
          request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());
      const auto bodySize = static_cast<curl_off_t>(request.body.size());
      ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, bodySize) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    }
    return ok;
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
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  Lines lines_;  // by host key
  static constexpr std::size_t kIdleHandles = 16;
  std::vector<IdleHandle> idle_;  // handles of finished transfers, the newest last
  static constexpr std::size_t kKnownHostKeys = 64;
  std::unordered_map<std::string, std::string> hostKeys_;  // by line hint; see hostKeyFor
  // Completions of the current pass, posted together by postFinished().
  std::vector<std::pair<std::shared_ptr<Queue>, std::function<void()>>> finished_;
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
