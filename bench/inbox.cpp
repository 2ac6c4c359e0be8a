// The inbox, in one run:
//  - a synchronisation that stores 1,000 new messages (one state request, 1,000 message
//    requests, the rows and the 1,000 list deliveries the completion contract asks for), as a
//    ratio to the same 1,001 HTTP round trips through the same client followed by a raw insert
//    of the same rows in one transaction (goal: at most 3);
//  - listing 1,000 stored messages (decoded into messages), as a ratio to a raw SELECT of the
//    same columns on a connection opened for it (goal: at most 2).
//
// The service answers from a loopback server of this program: each message request gets the
// message of the id it names. Both sides of a pair run alternately against the same file.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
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
constexpr const char* kInsertSQL =
    "INSERT INTO RICH_INBOX (subject, content, label, url, notif_id, phash, read, created, end, "
    "card_url, background_color, foreground_color, metadata, tracking_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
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
  Service() {
    json list = json::array();
    for (int id = 1; id <= kMessages; ++id) list.push_back({{"id", id}, {"read", 0}});
    state_ = json{{"synchronisation_complete", true}, {"notification", list}}.dump();
    for (int id = 1; id <= kMessages; ++id) messages_.push_back(messageAnswer(id).dump());
    server_.Get(R"(.*/rich/mailbox)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(state_, "application/json");
    });
    server_.Get(R"(.*/rich/mailbox/messages/(\d+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  const long id = std::strtol(req.matches[1].str().c_str(), nullptr, 10);
                  if (id < 1 || id > kMessages) {
                    res.status = 404;
                    return;
                  }
                  res.set_content(messages_[static_cast<std::size_t>(id - 1)], "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Service() {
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

double baselineSync(Bench& b) {
  exec(b.db, "DELETE FROM RICH_INBOX");
  const std::string trackingId = nextTrackingId(b);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<json> answers;
  int pending = 0;
  bool failed = false;
  auto finished = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    --pending;
    cv.notify_all();
  };
  const auto start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending = 1;
  }
  b.urlSession->GETJSON(
      b.urlBuilder->inboxStateURLWithTrackingId(trackingId, "hash"),
      [&](std::optional<json> state, long, wrenfeather::platform::ErrorPtr error) {
        if (error || !state || !state->is_object()) {
          std::lock_guard<std::mutex> lock(mutex);
          failed = true;
        } else {
          {
            std::lock_guard<std::mutex> lock(mutex);
            pending += kMessages;
          }
          for (const json& entry : state->value("notification", json::array())) {
            const auto id = entry.value("id", std::uint64_t{0});
            b.urlSession->GETJSON(
                b.urlBuilder->inboxMessageURLWithNotificationId(id, trackingId),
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
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return pending == 0; });
  }
  // The same rows, in one transaction.
  exec(b.db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(b.db, kInsertSQL, -1, &insert, nullptr);
  for (const json& a : answers) {
    if (!a.is_object()) {
      failed = true;
      continue;
    }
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
    if (sqlite3_step(insert) != SQLITE_DONE) failed = true;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(b.db, "COMMIT");
  const double seconds = secondsSince(start);
  if (failed || answers.size() != static_cast<std::size_t>(kMessages)) return -1;
  return seconds;
}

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
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kSelectSQL, -1, &select, nullptr);
    sqlite3_bind_text(select, 1, trackingId.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> texts;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int column : {1, 2, 3, 4, 6, 10, 11, 12, 13}) {
        const auto* text = sqlite3_column_text(select, column);
        texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(select, column)));
      }
      benchmark::DoNotOptimize(sqlite3_column_int64(select, 5) + sqlite3_column_int64(select, 7) +
                               sqlite3_column_int64(select, 8) + sqlite3_column_int64(select, 9));
      ++rows;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(texts.data());
  });
  const double seconds = secondsSince(start);
  return rows == static_cast<std::size_t>(kMessages) ? seconds : -1;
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

  sqlite3_close(b.db);
  b.inbox.reset();
  b.urlSession.reset();
  b.service.reset();
  std::error_code ec;
  std::filesystem::remove_all(b.documents, ec);
}

}  // namespace

int main(int argc, char** argv) { return bench::runThenSummarise(argc, argv, inboxFigures); }
