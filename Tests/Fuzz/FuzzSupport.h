#pragma once

// Shared pieces of the fuzz targets: a quiet logger, a percent decoder, an in-memory HTTP
// session that gives every request one canned answer, and the real services over it.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/URLs/WFURLs.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/FileSystem.h"
#include "Platform/HTTPSession.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/SimApplication.h"

namespace fuzz {

// Logging at OFF keeps the targets fast; the log queue still exists.
inline void quietLogs() { WFLog::sharedInstance()->setLogLevel(WFLogLevelOff); }

// A fresh folder for one target's files, made once per process. On /dev/shm when there is one:
// the atomic writes of the library fsync, and a memory file system makes that cheap.
inline const std::string& scratchFolder() {
  static const std::string path = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/wf-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return path;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict decoder: every "%" must start a two-digit escape.
inline std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Splits `bytes` at NUL bytes into exactly `count` parts; the last part takes the rest, NULs
// included. Missing parts are empty. Lets seed files be written by hand.
inline std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size,
                                           std::size_t count) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < count && start <= size) {
    std::size_t end = start;
    while (end < size && data[end] != 0) ++end;
    if (end >= size) break;
    parts.emplace_back(reinterpret_cast<const char*>(data) + start, end - start);
    start = end + 1;
  }
  parts.emplace_back(start < size
                         ? std::string(reinterpret_cast<const char*>(data) + start, size - start)
                         : std::string());
  parts.resize(count);
  return parts;
}

// Every entry of the URL table on one https host.
class OneHostURLs final : public WFURLs {
 public:
  std::string deviceRegistrationUrl() const override { return kHost + "v1/device"; }
  std::string mdnUrl() const override { return kHost + "message/analytics"; }
  std::string getTagUrl() const override { return kHost; }
  std::string deleteTagUrl() const override { return kHost; }
  std::string setTagUrl() const override { return kHost; }
  std::string geoRegionsUrl() const override { return kHost; }
  std::string geoContentUrl() const override { return kHost; }
  std::string beaconContentUrl() const override { return kHost; }
  std::string interstitialUrl() const override { return kHost; }
  std::string contentUrl() const override { return kHost; }
  std::string inboxUrl() const override { return kHost; }
  std::string configUrl() const override { return kHost; }
  std::string eventsUrl() const override { return kHost; }
  std::string sessionStartUrl() const override { return kHost + "0.8/session"; }
  std::string sessionEndUrl() const override { return kHost + "0.8/session/end"; }
  std::string changeTrackingIdUrl() const override { return kHost + "0.8/session/tracking_id"; }

 private:
  const std::string kHost = "https://fuzz.example/";
};

// What a CannedHTTPSession answers: an HTTP status with body bytes, or a transport error.
struct CannedAnswer {
  long status = 200;
  std::vector<std::uint8_t> body;
  bool transportError = false;
};

// The HTTPSession port without a network: every task completes with the current answer on the
// session's serial callback queue, as the real port does, never inline from resume(). Lets a fuzz
// target drive the library's real request and answer paths at full speed.
class CannedHTTPSession final : public wrenfeather::platform::HTTPSession {
 public:
  CannedHTTPSession()
      : queue_(wrenfeather::platform::Dispatch::makeSerialQueue("fuzz.http.callbacks")) {}

  void setAnswer(CannedAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    responder_ = nullptr;
  }
  // Answers each request from what it asks for, until the next setAnswer.
  void setResponder(
      std::function<CannedAnswer(const wrenfeather::platform::HTTPRequest&)> respond) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(respond);
  }
  // Blocks until every completion queued so far has run.
  void drain() { queue_->barrier(); }

  std::shared_ptr<wrenfeather::platform::DataTask> dataTask(
      wrenfeather::platform::HTTPRequest request,
      wrenfeather::platform::DataTaskCompletion completion) override {
    CannedAnswer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = responder_ ? responder_(request) : answer_;
    }
    return std::make_shared<Task>(queue_, std::move(request), std::move(answer),
                                  std::move(completion), ++nextId_);
  }
  std::shared_ptr<wrenfeather::platform::Queue> callbackQueue() const override { return queue_; }
  const wrenfeather::platform::HTTPSessionConfiguration& configuration() const override {
    return configuration_;
  }

 private:
  class Task final : public wrenfeather::platform::DataTask,
                     public std::enable_shared_from_this<Task> {
   public:
    Task(std::shared_ptr<wrenfeather::platform::Queue> queue,
         wrenfeather::platform::HTTPRequest request, CannedAnswer answer,
         wrenfeather::platform::DataTaskCompletion completion, std::uint64_t id)
        : queue_(std::move(queue)),
          request_(std::move(request)),
          answer_(std::move(answer)),
          completion_(std::move(completion)),
          id_(id) {}
    std::uint64_t taskIdentifier() const override { return id_; }
    void resume() override {
      if (started_.exchange(true)) return;
      // The queued completion keeps the task alive even when every caller dropped it.
      queue_->async([self = shared_from_this()] { self->complete(); });
    }
    void cancel() override {}

   private:
    void complete() {
      if (answer_.transportError) {
        completion_(std::nullopt, std::nullopt,
                    wrenfeather::platform::Error::make(
                        wrenfeather::platform::kURLErrorDomain,
                        wrenfeather::platform::kURLErrorNetworkConnectionLost,
                        "The network connection was lost."));
        return;
      }
      wrenfeather::platform::HTTPResponse response;
      response.statusCode = answer_.status;
      response.url = request_.url;
      completion_(answer_.body, response, nullptr);
    }

    std::shared_ptr<wrenfeather::platform::Queue> queue_;
    wrenfeather::platform::HTTPRequest request_;
    CannedAnswer answer_;
    wrenfeather::platform::DataTaskCompletion completion_;
    std::uint64_t id_;
    std::atomic<bool> started_{false};
  };

  std::shared_ptr<wrenfeather::platform::Queue> queue_;
  wrenfeather::platform::HTTPSessionConfiguration configuration_;
  std::mutex mutex_;
  CannedAnswer answer_;
  std::function<CannedAnswer(const wrenfeather::platform::HTTPRequest&)> responder_;
  std::atomic<std::uint64_t> nextId_{0};
};

// The real settings store, URL builder and HTTP client, over a scratch documents folder and the
// canned HTTP session.
struct Backend {
  std::shared_ptr<wrenfeather::platform::SimApplication> app =
      std::make_shared<wrenfeather::platform::SimApplication>();
  std::shared_ptr<CannedHTTPSession> http = std::make_shared<CannedHTTPSession>();
  std::shared_ptr<WFSettings> settings;
  std::shared_ptr<WFURLBuilder> urlBuilder;
  std::shared_ptr<WFURLSession> urlSession;

  Backend() {
    quietLogs();
    wrenfeather::platform::FileSystem::setShared(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(scratchFolder()));
    settings = std::make_shared<WFSettings>();
    urlBuilder = std::make_shared<WFURLBuilder>(std::make_shared<OneHostURLs>(), settings);
    urlSession = std::make_shared<WFURLSession>(http, app);
  }
};

}  // namespace fuzz
