// The inbox, in one run:
//  - a synchronisation that stores 1,000 new messages (one state request, 1,000 message
//    requests, the rows and the 1,000 list deliveries the completion contract asks for), as a
//    ratio to the same 1,001 HTTP round trips through the same client followed by a raw insert
//    of the same rows in one transaction (goal: at most 3);
//  - listing 1,000 stored messages (decoded into messages), as a ratio to a raw SELECT of the
//    same columns on a connection opened for it (goal: at most 2);
//  - the storage side: a synchronisation storing 1,000 messages with the service answering
//    in-process (no network, so storing is not hidden behind it), as a ratio to the same 1,001
//    requests through the same client followed by the rows inserted by hand in one transaction
//    (goal: at most 2);
//  - 10,000 and 20,000 new messages with a list completion (one list delivery per stored
//    message), as ratios to the same synchronisation without one: peak memory of the process
//    and time (goal: at most 3 each). Each round runs in a fresh child process, so its peak is
//    its own; the service answers in-process.
//
// The service answers from a loopback server of this program (first two figures): each message
// request gets the message of the id it names. Both sides of a pair run alternately against the
// same file.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Config/WFConfigService.h"
#include "Modules/Inbox/WFInboxMessage.h"
#include "Modules/Inbox/WFInboxService.h"
#include "Modules/Tracking/WFEventService.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/HTTPSession.h"
#include "Platform/Linux/CurlHTTPSession.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/SimApplication.h"
#include "StandInURLs.h"

namespace {

using bench::Clock;
using bench::secondsSince;
using json = nlohmann::json;

constexpr int kMessages = 1000;
constexpr int kSyncPairs = 5;
constexpr int kListPairs = 30;
constexpr int kStoragePairs = 5;
// Five, so that the median of the ratios is one pair's: of two it is their mean, and one slow
// round of either side moves it.
constexpr int kLargePairs = 5;
// The order of the columns fixes the bind numbers in baselineSync: subject is parameter 1,
// notif_id 5 and tracking_id 14. ID is left for the database to fill.
constexpr const char* kInsertSQL =
    "INSERT INTO RICH_INBOX (subject, content, label, url, notif_id, phash, read, created, end, "
    "card_url, background_color, foreground_color, metadata, tracking_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Result columns count from 0, so ID is 0, NOTIF_ID is 5 and METADATA is 13. baselineList reads
// them by these numbers, so a change of order here has to be made there too.
constexpr const char* kSelectSQL =
    "SELECT ID , SUBJECT , CONTENT , LABEL , URL , NOTIF_ID , PHASH , READ , CREATED , END , "
    "CARD_URL ,BACKGROUND_COLOR ,FOREGROUND_COLOR , METADATA FROM RICH_INBOX WHERE TRACKING_ID = "
    "? ORDER BY CREATED DESC, NOTIF_ID DESC";

// A message of the usual shape: a short HTML body, percent-encoded, with a few references.
json messageAnswer(std::uint64_t id) {
  std::string content = "%3Chtml%3E%3Cbody%3E%3Ch1%3EOffer%20" + std::to_string(id) +
                        "%3C%2Fh1%3E%3Cp%3ESave%2010%25%20today%20%26amp%3B%20tomorrow";
  for (int i = 0; i < 8; ++i) content += "%20lorem%20ipsum%20dolor%20sit%20amet";
  content += "%3C%2Fp%3E%3C%2Fbody%3E%3C%2Fhtml%3E";
  // Adding the id gives each message its own creation time: message 1,000 gets 1,600,001,000 and
  // sorts first under the descending order of the SELECT. The end value is beyond a signed 32-bit
  // integer, so it needs 64-bit handling throughout.
  return {{"id", id},
          {"sline", "Subject " + std::to_string(id)},
          {"content", content},
          {"blbl", "Open"},
          {"burl", "https://example.test/offer/" + std::to_string(id)},
          {"phash", "phash-" + std::to_string(id)},
          {"read", 0},
          {"created", 1'600'000'000 + static_cast<std::int64_t>(id)},
          {"end", 4'000'000'000},
          {"card_url", "https://example.test/card/" + std::to_string(id) + ".png"},
          {"bg_color", "#102030"},
          {"fg_color", "#FFFFFF"},
          {"meta_data", {{"campaign", "winter"}, {"rank", static_cast<int>(id % 7)}}}};
}

// The service: the state answer lists every id; a message request gets its own message.
class Service {
 public:
  // Serialises every answer before the server thread starts, so a request costs little more than a
  // copy of a string. Nothing writes to state_ or messages_ afterwards, which is why the handlers
  // read them without a lock.
  Service() {
    json list = json::array();
    for (int id = 1; id <= kMessages; ++id) list.push_back({{"id", id}, {"read", 0}});
    state_ = json{{"synchronisation_complete", true}, {"notification", list}}.dump();
    for (int id = 1; id <= kMessages; ++id) messages_.push_back(messageAnswer(id).dump());
    // The pattern has to match the whole path, so requests for single messages do not end up here.
    server_.Get(R"(.*/rich/mailbox)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(state_, "application/json");
    });
    server_.Get(R"(.*/rich/mailbox/messages/(\d+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // Ids start at 1 and the vector at 0, so id 1 takes messages_[0] and id 1,000
                  // takes messages_[999]. Text that is out of range, such as 0 or 1001, gets a
                  // 404.
                  const long id = std::strtol(req.matches[1].str().c_str(), nullptr, 10);
                  if (id < 1 || id > kMessages) {
                    res.status = 404;
                    return;
                  }
                  res.set_content(messages_[static_cast<std::size_t>(id - 1)], "application/json");
                });
    // Binding here and not in the thread means the port is known before the constructor returns,
    // so baseUrl can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Service() {
    // stop makes listen_after_bind return, which lets join finish. Destroying a thread that is
    // still joinable would end the program.
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::string state_;
  std::vector<std::string> messages_;
  int port_ = 0;
  std::thread thread_;
};

// A service that answers in-process, at once, on a callback queue of its own: the state request
// lists ids 1..count, a message request gets the message of its id.
class InProcessSession final : public wrenfeather::platform::HTTPSession {
 public:
  explicit InProcessSession(int count)
      : queue_(wrenfeather::platform::Dispatch::makeSerialQueue("bench.inbox.session")) {
    json list = json::array();
    for (int id = 1; id <= count; ++id) list.push_back({{"id", id}, {"read", 0}});
    state_ = json{{"synchronisation_complete", true}, {"notification", list}}.dump();
  }

  std::shared_ptr<wrenfeather::platform::DataTask> dataTask(
      wrenfeather::platform::HTTPRequest request,
      wrenfeather::platform::DataTaskCompletion completion) override {
    return std::make_shared<Task>(this, std::move(request), std::move(completion));
  }
  std::shared_ptr<wrenfeather::platform::Queue> callbackQueue() const override { return queue_; }
  const wrenfeather::platform::HTTPSessionConfiguration& configuration() const override {
    return configuration_;
  }

 private:
  class Task final : public wrenfeather::platform::DataTask {
   public:
    Task(InProcessSession* session, wrenfeather::platform::HTTPRequest request,
         wrenfeather::platform::DataTaskCompletion completion)
        : session_(session), request_(std::move(request)), completion_(std::move(completion)) {}
    std::uint64_t taskIdentifier() const override { return 1; }
    void resume() override {
      session_->queue_->async([session = session_, request = request_, completion = completion_] {
        std::string body = "{}";
        long status = 200;
        const std::string marker = "/rich/mailbox/messages/";
        const auto at = request.url.find(marker);
        if (at != std::string::npos) {
          body = messageAnswer(std::strtoull(request.url.c_str() + at + marker.size(), nullptr, 10))
                     .dump();
        } else if (request.url.find("/rich/mailbox") != std::string::npos) {
          body = session->state_;
        } else {
          status = 404;
        }
        wrenfeather::platform::HTTPResponse response;
        response.statusCode = status;
        response.url = request.url;
        response.headers = {{"Content-Type", "application/json"}};
        if (completion) {
          completion(std::vector<std::uint8_t>(body.begin(), body.end()), response, nullptr);
        }
      });
    }
    void cancel() override {}

   private:
    InProcessSession* session_;
    wrenfeather::platform::HTTPRequest request_;
    wrenfeather::platform::DataTaskCompletion completion_;
  };

  std::shared_ptr<wrenfeather::platform::Queue> queue_;
  wrenfeather::platform::HTTPSessionConfiguration configuration_;
  std::string state_;
};

// What both sides of every pair share: one server, one HTTP client and one database file. events
// stays null and is handed to the inbox service like that.
struct Bench {
  std::unique_ptr<Service> service;
  std::string documents;
  std::shared_ptr<WFSettings> settings;
  std::shared_ptr<WFURLBuilder> urlBuilder;
  std::shared_ptr<WFURLSession> urlSession;
  std::shared_ptr<WFEventService> events;
  std::shared_ptr<WFConfigService> config;
  std::shared_ptr<WFInboxService> inbox;
  sqlite3* db = nullptr;  // the bench's own connection, for clearing and the baselines
  int round = 0;
};

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A fresh tracking id per round, so the throttle never answers from the store.
std::string nextTrackingId(Bench& b) {
  // The measured and the baseline side both draw from this counter, so no two synchronisations
  // share an id. The last id stays in the settings, where inboxFigures picks it up for the
  // listing.
  const std::string id = "@WF@round" + std::to_string(++b.round);
  b.settings->setTrackingId(id);
  return id;
}

double measuredSync(Bench& b) {
  exec(b.db, "DELETE FROM RICH_INBOX");
  nextTrackingId(b);
  auto calls = std::make_shared<int>(0);
  auto lastSize = std::make_shared<std::size_t>(0);
  const auto start = Clock::now();
  b.inbox->getInboxMessagesWithCompletionHandler(
      [calls, lastSize](WFInboxService::MessageList list, long) {
        ++*calls;
        *lastSize = list.size();
      });
  const bool done =
      wrenfeather::platform::Dispatch::runUntil([&] { return *calls >= kMessages; }, 120.0);
  const double seconds = secondsSince(start);
  b.inbox->inboxSyncQueue()->barrier();
  b.inbox->backgroundQueue()->barrier();
  wrenfeather::platform::Dispatch::runUntilIdle();
  if (!done || *lastSize != static_cast<std::size_t>(kMessages)) return -1;
  return seconds;
}

// One answer's row inserted by hand, the columns bound as the library binds them.
bool insertRowByHand(sqlite3_stmt* insert, const json& a, const std::string& trackingId) {
  auto text = [&](int index, const char* key) {
    const std::string value = a.value(key, "");
    sqlite3_bind_text(insert, index, value.c_str(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  };
  text(1, "sline");
  text(2, "content");
  text(3, "blbl");
  text(4, "burl");
  sqlite3_bind_int64(insert, 5, a.value("id", std::int64_t{0}));
  text(6, "phash");
  sqlite3_bind_int64(insert, 7, a.value("read", std::int64_t{0}));
  sqlite3_bind_int64(insert, 8, a.value("created", std::int64_t{0}));
  sqlite3_bind_int64(insert, 9, a.value("end", std::int64_t{0}));
  text(10, "card_url");
  text(11, "bg_color");
  text(12, "fg_color");
  const std::string metadata = a.value("meta_data", json::object()).dump();
  sqlite3_bind_text(insert, 13, metadata.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 14, trackingId.c_str(), -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  return done;
}

// The state request and one request per listed id, all at once, through `urlSession`; the
// answers in `answers`. False when any failed.
bool fetchAll(const std::shared_ptr<WFURLSession>& urlSession,
              const std::shared_ptr<WFURLBuilder>& urlBuilder, const std::string& trackingId,
              std::vector<json>& answers) {
  std::mutex mutex;
  std::condition_variable cv;
  int pending = 1;
  bool failed = false;
  auto finished = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    --pending;
    cv.notify_all();
  };
  urlSession->GETJSON(
      urlBuilder->inboxStateURLWithTrackingId(trackingId, "hash"),
      [&](std::optional<json> state, long, wrenfeather::platform::ErrorPtr error) {
        if (error || !state || !state->is_object()) {
          std::lock_guard<std::mutex> lock(mutex);
          failed = true;
        } else {
          const json list = state->value("notification", json::array());
          {
            std::lock_guard<std::mutex> lock(mutex);
            pending += static_cast<int>(list.size());
          }
          for (const json& entry : list) {
            const auto id = entry.value("id", std::uint64_t{0});
            urlSession->GETJSON(
                urlBuilder->inboxMessageURLWithNotificationId(id, trackingId),
                [&](std::optional<json> answer, long, wrenfeather::platform::ErrorPtr e) {
                  {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (e || !answer)
                      failed = true;
                    else
                      answers.push_back(std::move(*answer));
                  }
                  finished();
                });
          }
        }
        finished();
      });
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return pending == 0; });
  return !failed;
}

double baselineSync(Bench& b) {
  exec(b.db, "DELETE FROM RICH_INBOX");
  const std::string trackingId = nextTrackingId(b);
  std::vector<json> answers;
  const auto start = Clock::now();
  bool failed = !fetchAll(b.urlSession, b.urlBuilder, trackingId, answers);
  // The same rows, in one transaction.
  exec(b.db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(b.db, kInsertSQL, -1, &insert, nullptr);
  for (const json& a : answers) {
    if (!a.is_object()) {
      failed = true;
      continue;
    }
    if (!insertRowByHand(insert, a, trackingId)) failed = true;
  }
  sqlite3_finalize(insert);
  exec(b.db, "COMMIT");
  const double seconds = secondsSince(start);
  if (failed || answers.size() != static_cast<std::size_t>(kMessages)) return -1;
  return seconds;
}

// sync blocks until the block has run, so the reference to list stays valid. The hop to the queue
// is part of the time, and baselineList makes the same hop.
double measuredList(Bench& b, const std::string& trackingId) {
  WFInboxService::MessageList list;
  const auto start = Clock::now();
  b.inbox->backgroundQueue()->sync([&] { list = b.inbox->getInboxList(trackingId); });
  const double seconds = secondsSince(start);
  return list.size() == static_cast<std::size_t>(kMessages) ? seconds : -1;
}

double baselineList(Bench& b, const std::string& path, const std::string& trackingId) {
  std::size_t rows = 0;
  const auto start = Clock::now();
  b.inbox->backgroundQueue()->sync([&] {
    sqlite3* db = nullptr;
    // Opening and closing the connection are timed on purpose, as the figure is defined against a
    // SELECT on a connection of its own.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kSelectSQL, -1, &select, nullptr);
    sqlite3_bind_text(select, 1, trackingId.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> texts;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // The text columns of kSelectSQL; the integers 5, 7, 8 and 9 are read below, and 0, the
      // row's own ID, is not read at all.
      for (int column : {1, 2, 3, 4, 6, 10, 11, 12, 13}) {
        const auto* text = sqlite3_column_text(select, column);
        // A NULL column gives a null pointer and a length of 0, which becomes an empty string. The
        // text is fetched before its length, so the length is that of the UTF-8 form.
        texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(select, column)));
      }
      benchmark::DoNotOptimize(sqlite3_column_int64(select, 5) + sqlite3_column_int64(select, 7) +
                               sqlite3_column_int64(select, 8) + sqlite3_column_int64(select, 9));
      ++rows;
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(texts.data());
  });
  const double seconds = secondsSince(start);
  return rows == static_cast<std::size_t>(kMessages) ? seconds : -1;
}

// ---- The storage side and large synchronisations, with the service in-process ----------------

// An inbox over an in-process service in a fresh documents folder.
struct LocalInbox {
  std::string documents;
  std::shared_ptr<WFSettings> settings;
  std::shared_ptr<WFURLBuilder> urlBuilder;
  std::shared_ptr<WFURLSession> urlSession;
  std::shared_ptr<WFConfigService> config;
  std::shared_ptr<WFInboxService> inbox;
  int round = 0;

  // A fresh documents folder of its own (a child process), or the folder of the running bench
  // (the inbox's paths are computed once per process).
  bool start(int count, const Bench* shared = nullptr) {
    std::shared_ptr<wrenfeather::platform::Application> application;
    if (shared) {
      application = wrenfeather::platform::Application::shared();
      settings = shared->settings;
      urlBuilder = shared->urlBuilder;
      config = shared->config;
    } else {
      char folder[] = "/tmp/wf-bench-inbox-local-XXXXXX";
      if (!::mkdtemp(folder)) return false;
      documents = folder;
      wrenfeather::platform::Dispatch::setMainThread();
      wrenfeather::platform::FileSystem::setShared(
          std::make_shared<wrenfeather::platform::LinuxFileSystem>(documents));
      auto simulated = std::make_shared<wrenfeather::platform::SimApplication>();
      wrenfeather::platform::Application::setShared(simulated);
      application = simulated;
      WFLog::sharedInstance()->setLogLevel(WFLogLevelError);
      settings = std::make_shared<WFSettings>();
      settings->setAppKey(std::string("0123456789abcdef0123456789abcdef"));
      urlBuilder = std::make_shared<WFURLBuilder>(
          std::make_shared<StandInURLs>(std::string("http://127.0.0.1:9")), settings);
    }
    urlSession =
        std::make_shared<WFURLSession>(std::make_shared<InProcessSession>(count), application);
    if (!config) config = std::make_shared<WFConfigService>(settings, urlBuilder, urlSession);
    inbox = std::make_shared<WFInboxService>(settings, std::weak_ptr<WFEventService>(), config,
                                             urlBuilder, urlSession);
    inbox->backgroundQueue()->barrier();
    return true;
  }

  // One synchronisation of a fresh tracking id; false unless, with a completion, `count` lists
  // were delivered, the last one whole.
  bool sync(int count, bool withCompletion) {
    settings->setTrackingId("@WF@local" + std::to_string(++round));
    auto calls = std::make_shared<int>(0);
    auto lastSize = std::make_shared<std::size_t>(0);
    if (withCompletion) {
      inbox->getInboxMessagesWithCompletionHandler(
          [calls, lastSize](WFInboxService::MessageList list, long) {
            ++*calls;
            *lastSize = list.size();
          });
      if (!wrenfeather::platform::Dispatch::runUntil([&] { return *calls >= count; }, 600.0)) {
        return false;
      }
    } else {
      inbox->getInboxMessagesWithCompletionHandler(nullptr);
    }
    // The sync queue holds the request until its reconciliation has ended.
    inbox->inboxSyncQueue()->barrier();
    inbox->backgroundQueue()->barrier();
    wrenfeather::platform::Dispatch::runUntilIdle();
    return !withCompletion || *lastSize == static_cast<std::size_t>(count);
  }

  // Rows of the last synchronisation's tracking id, read on a connection of its own.
  std::int64_t storedRows() const {
    sqlite3* db = nullptr;
    sqlite3_open(inbox->databasePath().c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM RICH_INBOX WHERE TRACKING_ID = ?", -1, &count,
                       nullptr);
    const std::string trackingId = settings->trackingId();
    sqlite3_bind_text(count, 1, trackingId.c_str(), -1, SQLITE_TRANSIENT);
    const std::int64_t rows =
        sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }

  ~LocalInbox() {
    inbox.reset();
    urlSession.reset();
    std::error_code ec;
    if (!documents.empty()) std::filesystem::remove_all(documents, ec);
  }
};

// The rows of `count` answers inserted by hand in one transaction, as the baseline does above.
double insertByHand(sqlite3* db, const std::vector<json>& answers, const std::string& trackingId) {
  const auto start = Clock::now();
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsertSQL, -1, &insert, nullptr);
  bool failed = false;
  for (const json& a : answers) {
    if (!insertRowByHand(insert, a, trackingId)) failed = true;
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  const double seconds = secondsSince(start);
  return failed ? -1 : seconds;
}

void storageFigure(bench::Summary& summary, const Bench& shared) {
  LocalInbox local;
  local.start(kMessages, &shared);
  sqlite3* db = nullptr;
  sqlite3_open(local.inbox->databasePath().c_str(), &db);
  summary.atMost("store 1,000 messages (in-process service) / same fetches + raw insert",
                 bench::alternate(
                     kStoragePairs,
                     [&] {
                       exec(db, "DELETE FROM RICH_INBOX");
                       const auto start = Clock::now();
                       const bool ok = local.sync(kMessages, false);
                       const double seconds = secondsSince(start);
                       return ok && local.storedRows() == kMessages ? seconds : -1;
                     },
                     [&] {
                       exec(db, "DELETE FROM RICH_INBOX");
                       std::vector<json> fetched;
                       const auto start = Clock::now();
                       if (!fetchAll(local.urlSession, local.urlBuilder, "@WF@by-hand", fetched) ||
                           fetched.size() != static_cast<std::size_t>(kMessages)) {
                         return -1.0;
                       }
                       if (insertByHand(db, fetched, "@WF@by-hand") < 0) return -1.0;
                       return secondsSince(start);
                     }),
                 2.0);
  sqlite3_close(db);
}

// Peak resident memory of this process so far, in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Child: one synchronisation of N new messages; prints its seconds, or the process's peak
// memory in MiB. Arguments: N, "completion" or "none", "seconds" or "peak".
const bench::ChildMeasurement largeSync("inbox-large-sync",
                                        [](const std::vector<std::string>& arguments) -> double {
                                          if (arguments.size() != 3) return -1;
                                          const int count = std::atoi(arguments[0].c_str());
                                          const bool withCompletion = arguments[1] == "completion";
                                          LocalInbox local;
                                          if (!local.start(count)) return -1;
                                          const auto start = Clock::now();
                                          if (!local.sync(count, withCompletion)) return -1;
                                          const double seconds = secondsSince(start);
                                          return arguments[2] == "peak" ? peakResidentMiB()
                                                                        : seconds;
                                        });

void largeSyncFigures(bench::Summary& summary) {
  for (const int count : {10000, 20000}) {
    const std::string n = std::to_string(count);
    const std::string label = count == 10000 ? "10,000" : "20,000";
    summary.atMost("sync of " + label + " with a completion / without: peak memory",
                   bench::alternate(kLargePairs,
                                    bench::coldRound("inbox-large-sync", {n, "completion", "peak"}),
                                    bench::coldRound("inbox-large-sync", {n, "none", "peak"}), 0),
                   3.0, "MiB");
    summary.atMost(
        "sync of " + label + " with a completion / without: time",
        bench::alternate(kLargePairs,
                         bench::coldRound("inbox-large-sync", {n, "completion", "seconds"}),
                         bench::coldRound("inbox-large-sync", {n, "none", "seconds"}), 0),
        3.0);
  }
}

void inboxFigures(bench::Summary& summary) {
  char folder[] = "/tmp/wf-bench-inbox-XXXXXX";
  if (!::mkdtemp(folder)) {
    summary.failed("inbox", "no temporary folder");
    return;
  }
  Bench b;
  b.documents = folder;
  wrenfeather::platform::Dispatch::setMainThread();
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(b.documents));
  auto application = std::make_shared<wrenfeather::platform::SimApplication>();
  wrenfeather::platform::Application::setShared(application);
  WFLog::sharedInstance()->setLogLevel(WFLogLevelError);

  b.service = std::make_unique<Service>();
  b.settings = std::make_shared<WFSettings>();
  b.settings->setAppKey(std::string("0123456789abcdef0123456789abcdef"));
  b.urlBuilder = std::make_shared<WFURLBuilder>(std::make_shared<StandInURLs>(b.service->baseUrl()),
                                                b.settings);
  wrenfeather::platform::HTTPSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 10.0;
  b.urlSession = std::make_shared<WFURLSession>(
      wrenfeather::platform::makeCurlHTTPSession(configuration), application);
  b.config = std::make_shared<WFConfigService>(b.settings, b.urlBuilder, b.urlSession);
  b.inbox =
      std::make_shared<WFInboxService>(b.settings, b.events, b.config, b.urlBuilder, b.urlSession);
  b.inbox->backgroundQueue()->barrier();
  const std::string path = b.inbox->databasePath();
  sqlite3_open(path.c_str(), &b.db);

  summary.atMost("sync of 1,000 new messages / 1,001 round trips + raw insert",
                 bench::alternate(
                     kSyncPairs, [&] { return measuredSync(b); }, [&] { return baselineSync(b); }),
                 3.0);

  // The rows of the last synchronisation stay for the listing.
  const std::string trackingId = b.settings->trackingId();
  summary.atMost("list of 1,000 messages / raw SELECT of the same columns",
                 bench::alternate(
                     kListPairs, [&] { return measuredList(b, trackingId); },
                     [&] { return baselineList(b, path, trackingId); }),
                 2.0);

  storageFigure(summary, b);

  sqlite3_close(b.db);
  b.inbox.reset();
  b.urlSession.reset();
  b.service.reset();
  std::error_code ec;
  std::filesystem::remove_all(b.documents, ec);

  largeSyncFigures(summary);
}

}  // namespace

int main(int argc, char** argv) { return bench::runThenSummarise(argc, argv, inboxFigures); }
