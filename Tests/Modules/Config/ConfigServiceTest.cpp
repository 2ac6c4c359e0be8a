#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Networking/URLs/WFURLBuilder.h"
#include "Core/Networking/WFURLSession.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Config/WFConfigService.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/HTTPSession.h"
#include "Platform/PropertyList.h"
#include "PlatformFixture.h"
#include "ServiceStandIn.h"
#include "StandInURLs.h"

using nlohmann::json;

namespace {

// Compared with whole messages, so it must differ from every line the library logs.
constexpr const char* kCallback = "<callback>";

// Records delivered log lines, and where the load's callback ran among them.
class RecordingLogger final : public WFLogger {
 public:
  struct Line {
    WFLogLevel level;
    std::string message;
    std::optional<json> payload;
  };

  void logMessage(const std::string& message, const std::optional<json>& payload,
                  WFLogLevel level) override {
    // Lines arrive from the log's delivery and straight from the load callback, while the test
    // reads them, hence the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message, payload});
  }
  // Hands out a copy, so callers can walk the lines without holding the lock.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines delivered after the latest callback ran.
  std::vector<Line> afterCallback() const {
    auto all = lines();
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty list ends at once. The result is also empty when no callback was recorded, so an
    // empty answer proves something only once the marker is known to be there.
    for (size_t i = all.size(); i-- > 0;) {
      if (all[i].message == kCallback) return {all.begin() + i + 1, all.end()};
    }
    return {};
  }
  // The line delivered just before the latest callback ran.
  std::optional<Line> beforeCallback() const {
    auto all = lines();
    // Stops at index 1, which keeps all[i - 1] in range; a marker on the very first line has
    // nothing before it and gives nullopt.
    for (size_t i = all.size(); i-- > 1;) {
      if (all[i].message == kCallback) return all[i - 1];
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class ConfigServiceTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    standIn_ = std::make_unique<ServiceStandIn>();
    standIn_->start();
    settings_ = std::make_shared<WFSettings>();
    settings_->setAppKey(std::string("KEY"));
    logger_ = std::make_shared<RecordingLogger>();
    // The payload line of a cached load is logged at debug level and would not be recorded at a
    // lower setting.
    WFLog::sharedInstance()->setLogLevel(WFLogLevelDebug);
    WFLog::sharedInstance()->addLogger(logger_);
    wrenfeather::platform::HTTPSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 5;
    httpSession_ = wrenfeather::platform::makeCurlHTTPSession(configuration);
    urlSession_ = std::make_shared<WFURLSession>(httpSession_, app());
    builder_ = std::make_shared<WFURLBuilder>(std::make_shared<StandInURLs>(*standIn_), settings_);
    service_ = makeService();
  }

  void TearDown() override {
    // Pending lines are delivered while the logger is still registered. The log is shared by the
    // whole process, so a logger left in it would go on recording during later tests.
    WFLog::sharedInstance()->flush();
    WFLog::sharedInstance()->removeLogger(logger_);
    // Closing the client's connections first lets the stand-in stop without waiting them out.
    service_.reset();
    builder_.reset();
    urlSession_.reset();
    httpSession_.reset();
    standIn_->stop();
    PlatformFixture::TearDown();
  }

  // Shares the settings, builder and session with service_, so it requests the same URL, but
  // starts with no configuration in memory.
  std::shared_ptr<WFConfigService> makeService() {
    return std::make_shared<WFConfigService>(settings_, builder_, urlSession_);
  }

  // The path holds the app key given in SetUp. An answer stays in force until the next one is
  // scripted: some tests load twice on a single call.
  void answer(int status, const std::string& body) {
    standIn_->script("GET", "/config/application/ios/KEY",
                     ServiceStandIn::Answer{status, {}, body});
  }

  // Loads and waits for the callback; the callback flushes the logger first, so the recorded
  // lines show what was logged before and after it.
  WFConfigLoadResult load(const std::shared_ptr<WFConfigService>& service) {
    // Atomic because the callback may run on another thread. `result` is a plain variable: it is
    // written before `done` is set and read only after `done` was seen, so that order must stay.
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    WFConfigLoadResult result = WFConfigLoadResultUnavailable;
    service->loadConfigWithCompletion([&](WFConfigLoadResult r) {
      // The flush delivers everything logged so far, and the marker then goes straight to the
      // recorder, past the log's own queue. Without the flush, earlier lines could land after the
      // marker.
      WFLog::sharedInstance()->flush();
      logger_->logMessage(kCallback, std::nullopt, WFLogLevelOff);
      result = r;
      ++calls;
      done = true;
    });
    EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil([&] { return done.load(); }));
    // Work that follows the callback on this queue is finished first, and its log lines are
    // delivered next. Only then does the count show that the callback ran exactly once.
    httpSession_->callbackQueue()->barrier();
    WFLog::sharedInstance()->flush();
    EXPECT_EQ(calls.load(), 1);
    return result;
  }
  WFConfigLoadResult load() { return load(service_); }

  // Gives nullopt for a missing file and for one that does not parse.
  std::optional<json> cacheFile() const {
    auto bytes = wrenfeather::platform::FileSystem::shared()->readFile(service_->getFilePath());
    return bytes ? wrenfeather::platform::parsePropertyList(*bytes) : std::nullopt;
  }
  void removeCache() {
    (void)wrenfeather::platform::FileSystem::shared()->removeFile(service_->getFilePath());
  }

  std::unique_ptr<ServiceStandIn> standIn_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<RecordingLogger> logger_;
  std::shared_ptr<wrenfeather::platform::HTTPSession> httpSession_;
  std::shared_ptr<WFURLSession> urlSession_;
  std::shared_ptr<WFURLBuilder> builder_;
  std::shared_ptr<WFConfigService> service_;
};

// The values differ from the fallbacks used in the lookups (60 against 30), so a check can tell a
// configured value from a default. It holds no null and can therefore be written to the cache.
const json kAnswer = {
    {"services", {{"geo_regions", true}, {"beacon", false}}},
    {"configs", {{"rich_inbox", {{"sync_time_limit_s", 60}}}, {"geo_regions", {{"radius", 5}}}}}};

// The two expected 30s cover different gaps: a key missing from a configured service, and a
// service with no configuration at all.
void expectAnswerLookups(const WFConfigService& service) {
  EXPECT_TRUE(service.serviceEnabled(WFCONFIGSERVICEGEO));
  EXPECT_FALSE(service.serviceEnabled(WFCONFIGSERVICEBEACON));
  EXPECT_EQ(service.integerForService(WFCONFIGSERVICEINBOX, "sync_time_limit_s", 30), 60);
  EXPECT_EQ(service.integerForService(WFCONFIGSERVICEINBOX, "other", 30), 30);
  EXPECT_EQ(service.integerForService(WFCONFIGSERVICEPERMISSION, "sync_time_limit_s", 30), 30);
  EXPECT_EQ(service.serviceConfig(WFCONFIGSERVICEGEO), json({{"radius", 5}}));
}

// Holds before any load, after a failed one, and after a fetched answer whose parts are unusable;
// it does not tell these apart.
void expectNoConfiguration(const WFConfigService& service) {
  EXPECT_FALSE(service.serviceEnabled(WFCONFIGSERVICEGEO));
  EXPECT_EQ(service.serviceConfig(WFCONFIGSERVICEGEO), std::nullopt);
  EXPECT_EQ(service.integerForService(WFCONFIGSERVICEINBOX, "sync_time_limit_s", 30), 30);
  EXPECT_EQ(service.objectForService(WFCONFIGSERVICEGEO, "radius", "none"), json("none"));
}

TEST_F(ConfigServiceTest, FetchWritesTheCacheWhichALaterFailedFetchLoads) {
  EXPECT_EQ(service_->getFilePath(), documentsPath() + "/WFConfig.plist");
  answer(200, kAnswer.dump());
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  // On a successful fetch the log line comes before the callback and nothing follows it.
  auto before = logger_->beforeCallback();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->level, WFLogLevelInfo);
  EXPECT_EQ(before->message, "Successfully loaded config from remote server");
  EXPECT_TRUE(logger_->afterCallback().empty());
  EXPECT_EQ(cacheFile(), kAnswer);
  expectAnswerLookups(*service_);

  auto requests = standIn_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/config/application/ios/KEY");
  EXPECT_EQ(requests[0].query, "sdkVersion=2.0.1&trackingId=" + settings_->trackingId() +
                                   "&deviceId=" + settings_->deviceId());

  // The next launch's fetch fails: a new service answers from the cache.
  const auto cachedBytes =
      wrenfeather::platform::FileSystem::shared()->readFile(service_->getFilePath());
  // The body is a valid JSON object, so the status alone has to cause the fallback.
  answer(500, "{}");
  auto relaunched = makeService();
  ASSERT_EQ(load(relaunched), WFConfigLoadResultCached);
  // On a fallback the lines come after the callback, the reverse of a successful fetch.
  auto after = logger_->afterCallback();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].level, WFLogLevelInfo);
  EXPECT_EQ(after[0].message,
            "Couldn't fetch config from remote server, config loaded from local cache instead.");
  EXPECT_EQ(after[1].level, WFLogLevelDebug);
  EXPECT_EQ(after[1].message, "Cached config payload:");
  EXPECT_EQ(after[1].payload, kAnswer);
  expectAnswerLookups(*relaunched);
  // Loading from the cache must leave the file byte for byte as it was.
  EXPECT_EQ(wrenfeather::platform::FileSystem::shared()->readFile(service_->getFilePath()),
            cachedBytes);

  // A transport failure falls back the same way.
  standIn_->stop();
  auto unreachable = makeService();
  EXPECT_EQ(load(unreachable), WFConfigLoadResultCached);
  expectAnswerLookups(*unreachable);
}

TEST_F(ConfigServiceTest, FailedFetchWithoutCacheIsUnavailable) {
  expectNoConfiguration(*service_);
  answer(500, "{}");
  ASSERT_EQ(load(), WFConfigLoadResultUnavailable);
  auto after = logger_->afterCallback();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].level, WFLogLevelError);
  EXPECT_EQ(after[0].message,
            "Failed to fetch config from remote server and no config is cached locally.");
  expectNoConfiguration(*service_);
  // A failed load must not leave a file that a later launch would take for a cache.
  EXPECT_FALSE(wrenfeather::platform::FileSystem::shared()->fileExists(service_->getFilePath()));
}

TEST_F(ConfigServiceTest, LoadWithoutACallbackStillAppliesTheAnswer) {
  answer(200, kAnswer.dump());
  service_->loadConfigWithCompletion({});
  // With no callback to wait for, the test polls a lookup. The lookup can turn true before the
  // cache is written, so the barrier has to come before the file is read.
  EXPECT_TRUE(wrenfeather::platform::Dispatch::runUntil(
      [&] { return service_->serviceEnabled(WFCONFIGSERVICEGEO); }));
  httpSession_->callbackQueue()->barrier();
  EXPECT_EQ(cacheFile(), kAnswer);
}

TEST_F(ConfigServiceTest, AnswersOfTheWrongShape) {
  const struct {
    const char* body;
    WFConfigLoadResult result;
  } cases[] = {
      {"[1,2]", WFConfigLoadResultUnavailable},
      {"42", WFConfigLoadResultUnavailable},
      {"\"text\"", WFConfigLoadResultUnavailable},
      {"null", WFConfigLoadResultUnavailable},
      {"not json", WFConfigLoadResultUnavailable},
      {"", WFConfigLoadResultUnavailable},
      // Objects whose parts are of the wrong kind: fetched, but those parts read as absent.
      {R"({"services":[true],"configs":"geo_regions"})", WFConfigLoadResultFetched},
      {R"({"services":{"geo_regions":{}},"configs":{"geo_regions":[1],"rich_inbox":7}})",
       WFConfigLoadResultFetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // An earlier fetched case leaves a cache behind, and a refused answer after it would then give
    // Cached instead of Unavailable. The new service likewise starts without the previous case's
    // configuration.
    removeCache();
    answer(200, c.body);
    auto service = makeService();
    EXPECT_EQ(load(service), c.result);
    expectNoConfiguration(*service);
  }
}

TEST_F(ConfigServiceTest, EachFetchReplacesTheCacheUnlessItHoldsNull) {
  answer(200, R"({"services":{"inbox":true}})");
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  answer(200, kAnswer.dump());
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  // The first answer's "inbox" entry is gone: a fetch replaces the cache as a whole and merges
  // nothing.
  EXPECT_EQ(cacheFile(), kAnswer);
  // A null has no property-list form: used in memory, the previous cache stays.
  answer(200, R"({"services":{"beacon":true},"configs":{"beacon":{"uuid":null}}})");
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  EXPECT_TRUE(service_->serviceEnabled(WFCONFIGSERVICEBEACON));
  // A null that is present counts as a value, so the fallback 1 is not used.
  EXPECT_EQ(service_->objectForService(WFCONFIGSERVICEBEACON, "uuid", 1), json(nullptr));
  EXPECT_EQ(cacheFile(), kAnswer);
}

// A cache that cannot be written (full disk, read-only folder) keeps the previous cache; the log
// says so once when writes start failing and once when they work again.
TEST_F(ConfigServiceTest, FailedCacheWritesAreLoggedOnceAndTheirEndToo) {
  // Forwards everything to the wrapped file system except writes made while `full` is set.
  class FullDisk final : public wrenfeather::platform::FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    wrenfeather::platform::ErrorPtr writeFileAtomically(
        const std::string& path, const std::vector<std::uint8_t>& bytes) override {
      // The operation text and the system's message for ENOSPC both reappear in the log line
      // expected below.
      if (full) return wrenfeather::platform::Error::fromErrno("write " + path, ENOSPC);
      return FileSystemWrapper::writeFileAtomically(path, bytes);
    }
    std::atomic<bool> full{false};
  };
  // service_ was built before this swap, so the test needs it to look up the shared file system
  // when it writes.
  auto disk = std::make_shared<FullDisk>(wrenfeather::platform::FileSystem::shared());
  wrenfeather::platform::FileSystem::setShared(disk);
  answer(200, kAnswer.dump());
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  const auto cachedBytes =
      wrenfeather::platform::FileSystem::shared()->readFile(service_->getFilePath());

  auto cacheErrors = [&] {
    std::vector<std::string> found;
    for (const auto& line : logger_->lines()) {
      // rfind with position 0 tests only the start of the message. Lines are collected over the
      // whole test, so each count below includes the earlier ones.
      if (line.level == WFLogLevelError && line.message.rfind("Configuration cache", 0) == 0) {
        found.push_back(line.message);
      }
    }
    return found;
  };
  disk->full = true;
  answer(200, R"({"services":{"inbox":true}})");
  // Two loads fail to write, and the second must add no line: the comparison below allows exactly
  // one.
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  EXPECT_TRUE(service_->serviceEnabled("inbox")) << "the fetched configuration is in use";
  EXPECT_EQ(wrenfeather::platform::FileSystem::shared()->readFile(service_->getFilePath()),
            cachedBytes);
  EXPECT_EQ(cacheErrors(),
            std::vector<std::string>{
                "Configuration cache WFConfig.plist could not be written (write " +
                service_->getFilePath() + ": No space left on device); the previous cache stays"});

  disk->full = false;
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  EXPECT_EQ(cacheFile(), json::parse(R"({"services":{"inbox":true}})"));
  // Two in total, the failure and the recovery, so the second good write logged nothing. The
  // recovery is logged at error level too, or the filter would miss it.
  const auto errors = cacheErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Configuration cache WFConfig.plist could be written again");
}

// Numbers are on unless zero, so 0.5 and -3 count. For text, leading white space is passed over
// and the next character decides: "9x" is on, while "01" and "-1" are off. Null, objects and
// arrays are off.
TEST_F(ConfigServiceTest, ServiceEnabledReadsBooleansNumbersAndText) {
  const struct {
    json value;
    bool enabled;
  } cases[] = {
      {true, true},
      {false, false},
      {1, true},
      {0, false},
      {0.5, true},
      {-3, true},
      {"YES", true},
      {"  yes", true},
      {"\ttrue", true},
      {"T", true},
      {"1", true},
      {"9x", true},
      {"0", false},
      {"01", false},
      {"no", false},
      {"", false},
      {"   ", false},
      {"-1", false},
      {"NO", false},
      {json(nullptr), false},
      {json::object(), false},
      {json::array({1}), false},
  };
  json services = json::object();
  // One answer carries every case under the keys "s0" to "s21", so a single load serves them all.
  // The null among them keeps this answer out of the cache, yet the load still counts as fetched.
  for (size_t i = 0; i < std::size(cases); ++i) services["s" + std::to_string(i)] = cases[i].value;
  answer(200, json({{"services", services}}).dump());
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value.dump());
    EXPECT_EQ(service_->serviceEnabled("s" + std::to_string(i)), cases[i].enabled);
  }
  EXPECT_FALSE(service_->serviceEnabled("absent"));
}

// The integer form cuts toward zero (60.9 gives 60, -2.5 gives -2) and clamps 1e300 to LONG_MAX,
// while the number form keeps the fraction. True reads as 1. Text falls back to 30 even when it
// spells a number.
TEST_F(ConfigServiceTest, NumberAndIntegerLookupsFallBackForOtherKinds) {
  answer(200, R"({"configs":{"rich_inbox":{"n":60,"text":"60","f":60.9,"neg":-2.5,"b":true,
                  "big":1e300,"o":{}}}})");
  ASSERT_EQ(load(), WFConfigLoadResultFetched);
  const struct {
    const char* key;
    long integer;
    json number;
  } cases[] = {
      {"n", 60, 60}, {"text", 30, 30},         {"f", 60, 60.9}, {"neg", -2, -2.5},
      {"b", 1, 1},   {"big", LONG_MAX, 1e300}, {"o", 30, 30},   {"absent", 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(service_->integerForService(WFCONFIGSERVICEINBOX, c.key, 30), c.integer);
    EXPECT_EQ(service_->numberForService(WFCONFIGSERVICEINBOX, c.key, 30), c.number);
  }
  // The untyped lookup returns the text as stored, where the numeric ones fell back.
  EXPECT_EQ(service_->objectForService(WFCONFIGSERVICEINBOX, "text", 0), json("60"));
}

}  // namespace
