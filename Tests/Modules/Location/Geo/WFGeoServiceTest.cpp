/*
 * Exercises WFGeoService, the geofence engine, end to end: a fix goes in, a scripted HTTP answer
 * comes back, and the tests then compare the regions being monitored, the geofence file, the
 * settings, the requests and the log. The fixture puts a counting file system under the engine, so
 * a test can also see how often the file is written, make its reads or writes fail, or stop a
 * write halfway. Time comes from a clock the tests advance by hand, which lets thresholds be hit
 * exactly. Most cases first apply an answer to fill the file and the monitored set, then apply a
 * second answer or a transition and compare. The threaded cases run the same paths with answers on
 * the HTTP queue beside calls on the main thread, and wait for the engine to go idle before they
 * look at results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../LocationFixture.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"

using nlohmann::json;
using wrenfeather::platform::SimLocationManager;

namespace {

// Counts the whole-file writes and removals of one path; can make its reads fail, and can hold
// its writes until the test lets them go.
class CountingFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  // The wrapper keeps the target and forwards to it, so files other than the given path behave as
  // before. The path is compared as a plain string and has to be spelled exactly as the engine
  // spells it.
  CountingFileSystem(std::shared_ptr<wrenfeather::platform::FileSystem> target, std::string path)
      : FileSystemWrapper(std::move(target)), path_(std::move(path)) {}
  wrenfeather::platform::ErrorPtr writeFileAtomically(
      const std::string& path, const std::vector<std::uint8_t>& bytes) override {
    // Counted before the gate and before the failure check, so a write that is still waiting or is
    // about to fail counts as well. The counter therefore means attempts, not completed writes.
    if (path == path_) ++writes;
    if (path == path_) holdWhileClosed();
    if (path == path_ && failWrites) {
      // A full disk is reported without touching the target, so the bytes already on disk stay as
      // they were.
      return wrenfeather::platform::Error::fromErrno("write " + path, ENOSPC);
    }
    return FileSystemWrapper::writeFileAtomically(path, bytes);
  }
  wrenfeather::platform::ErrorPtr removeFile(const std::string& path) override {
    if (path == path_) ++removals;
    return FileSystemWrapper::removeFile(path);
  }
  wrenfeather::platform::FileContents readFileContents(const std::string& path) const override {
    // Failed is a status of its own, distinct from a file that is absent. The engine has to tell
    // the two apart, because an absent file may be created while an unreadable one must be left
    // alone.
    if (path == path_ && failReads) {
      wrenfeather::platform::FileContents failed;
      failed.status = wrenfeather::platform::FileContents::Status::Failed;
      failed.error = wrenfeather::platform::Error::fromErrno("read", EIO);
      return failed;
    }
    return FileSystemWrapper::readFileContents(path);
  }

  // Atomic because the engine may write on the HTTP queue while the test sets or reads these on
  // the main thread.
  std::atomic<int> writes{0};
  std::atomic<int> removals{0};
  std::atomic<bool> failReads{false};
  std::atomic<bool> failWrites{false};

  // From now on a write of the path waits, inside the write, until open().
  void close() {
    std::lock_guard<std::mutex> hold(gateMutex_);
    closed_ = true;
  }
  // A write is waiting at the closed gate.
  bool holding() {
    std::lock_guard<std::mutex> hold(gateMutex_);
    return holding_;
  }
  // Lets the writes go; true when the gate had already opened itself, because nobody came to
  // open it while a write waited.
  bool open() {
    // The flag is changed under the mutex and then announced, so a writer cannot check it, miss
    // the notification and go on sleeping. The result stays true once the guard has expired, since
    // nothing resets it.
    std::lock_guard<std::mutex> hold(gateMutex_);
    closed_ = false;
    gateChanged_.notify_all();
    return openedItself_;
  }

 private:
  // A hang guard, not a timing: a writer held this long was held by a caller waiting on it.
  static constexpr std::chrono::seconds kGuard{10};
  // Runs before the real write, so at the gate the file still has its old content. The mutex is
  // given up while waiting, which is what lets holding() and open() get in from another thread.
  void holdWhileClosed() {
    std::unique_lock<std::mutex> hold(gateMutex_);
    if (!closed_) return;
    holding_ = true;
    // The predicate covers spurious wake-ups and an open() that came first. A false result means
    // the full guard time passed with the gate still closed; the gate then opens itself, so a
    // blocked caller ends in a failed expectation instead of a hung test run.
    if (!gateChanged_.wait_for(hold, kGuard, [this] { return !closed_; })) {
      openedItself_ = true;
      closed_ = false;
    }
    holding_ = false;
  }

  std::string path_;
  // Guards the three flags below; the condition variable above all waits on closed_.
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool closed_ = false;
  bool holding_ = false;
  bool openedItself_ = false;
};

// Base of the tests here: it rebuilds the engine over the counting file system and adds lookups by
// identifier in the monitored regions and in the file's entries.
class GeoServiceTest : public LocationFixture {
 protected:
  // The engine takes the shared file system once: make it again over one that counts.
  void SetUp() override {
    // The base has to run first, because the wrapper is built around its file system and the new
    // engine takes its location manager, settings and sessions.
    LocationFixture::SetUp();
    counting_ =
        std::make_shared<CountingFileSystem>(fileSystem(), documentsFile(kWFGeoRegionsFileName));
    // Must come before the engine is made; an engine built earlier would go on using the plain
    // file system and the counters would stay at zero.
    wrenfeather::platform::FileSystem::setShared(counting_);
    geoService_ = std::make_shared<WFGeoService>(locationManager_, settings_, regionContent_,
                                                 urlBuilder_, urlSession_);
  }
  // Counts from here on.
  std::shared_ptr<CountingFileSystem> counting() {
    // Clears what the preparation of a test has written, so a later expectation of one write means
    // one write since this call.
    counting_->writes = 0;
    counting_->removals = 0;
    return counting_;
  }
  std::shared_ptr<CountingFileSystem> counting_;

  std::vector<std::string> debug(const std::string& prefix = "") const {
    return log_->messages(WFLogLevelDebug, prefix);
  }
  // Keeps the order in which the location manager lists its regions and leaves beacons out.
  // Several tests compare this order directly; those where kept and new geofences mix sort it
  // first.
  std::vector<std::string> geofenceIdentifiers() const {
    std::vector<std::string> out;
    for (const auto& region : locationManager_->monitoredRegions()) {
      if (region->kind() == wrenfeather::platform::Region::Kind::Circular)
        out.push_back(region->identifier());
    }
    return out;
  }
  // Gives the circle as it is really monitored, which can differ from the file, for instance when
  // the radius is capped. The result is null when no region has the identifier, so callers check
  // it before reading the centre.
  std::shared_ptr<const wrenfeather::platform::CircularRegion> monitored(
      const std::string& id) const {
    for (const auto& region : locationManager_->monitoredRegions()) {
      if (region->identifier() == id) return wrenfeather::platform::asCircularRegion(region);
    }
    return nullptr;
  }
  // Returns a copy of the first entry with the identifier, or a JSON null when there is none. A
  // null list, as from an absent file, has nothing to iterate and gives null too.
  static json entryFor(const json& entries, const std::string& id) {
    for (const auto& entry : entries) {
      if (entry.value("identifier", "") == id) return entry;
    }
    return nullptr;
  }
  // The circle is a dummy: the tests pass it for geofences that lie elsewhere, such as \"b\" at 2,
  // 2, and the right entry still changes. The engine thus has to find the entry by identifier
  // alone.
  wrenfeather::platform::RegionPtr geofence(const std::string& id) const {
    return std::make_shared<wrenfeather::platform::CircularRegion>(
        wrenfeather::platform::LocationCoordinate2D{0, 0}, 100, id);
  }
  // Identifiers, latitudes and segment ids all follow the index: records(2, 5) gives \"5\" at
  // latitude 0.05 and \"6\" at 0.06. Overlapping ranges therefore yield identical records, which a
  // merge should treat as unchanged.
  json records(int count, int from = 0) const {
    json list = json::array();
    for (int i = from; i < from + count; ++i) {
      list.push_back(record(std::to_string(i), 0.01 * i, 0.0, 100, i));
    }
    return list;
  }
};

// --- The fetch decision. ---

struct FetchCase {
  // One row sets up the stored state, then offers a fix at one position and says whether a request
  // must go out. Without an old location or a fetch time the corresponding setting is left unset,
  // as on a first run.
  const char* name;
  std::optional<wrenfeather::platform::LocationCoordinate2D> oldLocation;
  wrenfeather::platform::LocationCoordinate2D at;
  std::optional<double> fetchedSecondsAgo;  // nullopt: never fetched
  double distanceThreshold;                 // stored; 0 takes the default
  double timeThreshold;                     // stored; 0 takes the default
  bool force;
  bool due;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// message rather than the raw bytes of the struct.
void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.name; }

class FetchDecisionTest : public GeoServiceTest, public ::testing::WithParamInterface<FetchCase> {};

// About 111195 m. It is computed by the engine's own function rather than written as a literal, so
// the row at the threshold compares equal to the last bit.
const double kOneDegree = WFGeoService::calculateDistanceInMetersBetweenCoord({0, 0}, {0, 1});

TEST_P(FetchDecisionTest, SendsTheRequestWhenDue) {
  const auto& c = GetParam();
  if (c.oldLocation) {
    settings_->setOldLocation(
        json{{"Latitude", c.oldLocation->latitude}, {"Longitude", c.oldLocation->longitude}});
  }
  if (c.fetchedSecondsAgo) {
    // Set relative to the test clock, which does not move by itself, so the elapsed time at the
    // decision is exactly the row's value.
    settings_->setFetchGeoRegionTimestamp(clock()->now() - *c.fetchedSecondsAgo);
  }
  settings_->setSignificantDistance(c.distanceThreshold);
  settings_->setSignificantTime(c.timeThreshold);
  settings_->setForceGeoConfigUpdate(c.force);

  const auto sent =
      requestsAfter([&] { geoService_->updateConfig(fix(c.at.latitude, c.at.longitude)); });
  EXPECT_EQ(sent.size(), c.due ? 1u : 0u);
  // The message is the counterpart of a request: a decision either sends or logs this, so a row
  // fails if the engine does both or neither.
  EXPECT_EQ(log_->has(WFLogLevelDebug, "FETCH GEO REGIONS NOT CALLED"), !c.due);
  if (c.due) {
    EXPECT_FALSE(settings_->forceGeoConfigUpdate()) << "a sent request clears the forced refresh";
    // An ASSERT here, because the next line indexes the list and must not run when nothing was
    // sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].query.find("max=20"), std::string::npos) << sent[0].query;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FetchDecisionTest,
    ::testing::Values(
        FetchCase{"NeverFetched", std::nullopt, {0, 0}, std::nullopt, 0, 0, false, true},
        FetchCase{"TimeAtThreshold",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0},
                  3600.0,
                  0,
                  0,
                  false,
                  true},
        FetchCase{"TimeJustUnder",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0},
                  3599.5,
                  0,
                  0,
                  false,
                  false},
        FetchCase{"DistanceAtThreshold",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 1},
                  10.0,
                  kOneDegree,
                  0,
                  false,
                  true},
        FetchCase{"DistanceJustUnder",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 1},
                  10.0,
                  kOneDegree + 0.01,
                  0,
                  false,
                  false},
        FetchCase{"DefaultDistanceReached",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0.009},
                  10.0,
                  0,
                  0,
                  false,
                  true},
        FetchCase{"DefaultDistanceNotReached",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0.0089},
                  10.0,
                  0,
                  0,
                  false,
                  false},
        FetchCase{"ConfiguredTime",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0},
                  61.0,
                  0,
                  60,
                  false,
                  true},
        FetchCase{"Forced",
                  wrenfeather::platform::LocationCoordinate2D{0, 0},
                  {0, 0},
                  10.0,
                  0,
                  0,
                  true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no old location there is nothing to measure from, so the traced distance is the default
// threshold itself. The fetch stamp is still zero, so the traced time is the whole clock value.
TEST_F(GeoServiceTest, FirstFixTracesTheThresholdAsTheDistance) {
  requestsAfter([&] { geoService_->updateConfig(fix(1, 2)); });
  EXPECT_EQ(debug("SIGNIFICANT DISTANCE"),
            std::vector<std::string>{"SIGNIFICANT DISTANCE 1000.000000"});
  char time[64];
  std::snprintf(time, sizeof time, "SIGNIGICANT TIME %f", clock()->now());
  EXPECT_EQ(debug("SIGNIGICANT TIME"), std::vector<std::string>{time});
}

TEST_F(GeoServiceTest, WhileARequestIsOutDueDecisionsWaitAndKeepTheForcedRefresh) {
  auto slow = answer(200, R"({"geo_regions": []})");
  // The delay keeps the first request out long enough for the second decision to meet it.
  slow.delaySeconds = 1.0;
  standIn_.script("GET", kRegionsPattern, slow);
  geoService_->updateConfig(fix(0, 0));  // never fetched: due
  ASSERT_TRUE(geoService_->geoFeedWithSessionCall());
  // The first request has already gone, so this flag belongs to the next one. It must survive a
  // decision that could not send, or the forced refresh would be lost without a trace.
  settings_->setForceGeoConfigUpdate(true);
  geoService_->updateConfig(fix(0, 0));
  settle();
  EXPECT_EQ(regionRequests().size(), 1u);
  EXPECT_TRUE(settings_->forceGeoConfigUpdate());
  EXPECT_FALSE(geoService_->geoFeedWithSessionCall());

  // Nothing but the flag makes this fix due: the position is unchanged and the last fetch has just
  // been answered. Sending it is what finally clears the flag.
  requestsAfter([&] { geoService_->updateConfig(fix(0, 0)); });
  EXPECT_EQ(regionRequests().size(), 2u);
  EXPECT_FALSE(settings_->forceGeoConfigUpdate());
}

// --- Failed answers and the one retry. ---

class RetryTest : public GeoServiceTest, public ::testing::WithParamInterface<StandInAnswer> {};

// The number in the trace counts the attempts left: 1 for the first request and 0 for the retry,
// after which the engine goes idle. The position is stored although both attempts failed, but the
// fetch time stays zero, so a later fix is still due by time.
TEST_P(RetryTest, RetriesOnceThenWaitsForALaterDecision) {
  standIn_.script("GET", kRegionsPattern, GetParam());
  clock()->advance(100);
  const auto sent = requestsAfter([&] { geoService_->updateConfig(fix(3, 4)); });
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(debug("************** FETCH GEO REGIONS"),
            (std::vector<std::string>{"************** FETCH GEO REGIONS - 1 *****************",
                                      "************** FETCH GEO REGIONS - 0 *****************"}));
  EXPECT_FALSE(geoService_->geoFeedWithSessionCall());
  EXPECT_EQ(settings_->oldLocation(), (json{{"Latitude", 3.0}, {"Longitude", 4.0}}));
  EXPECT_EQ(settings_->fetchGeoRegionTimestamp(), 0.0) << "only an answer stamps the fetch";
  EXPECT_TRUE(fileEntries().is_null());
}

// Four ways to fail: an error status with a well-formed body, an empty body, text that is not
// JSON, and valid JSON whose top level is an array rather than an object. The last shows that
// parsing alone does not make an answer usable.
INSTANTIATE_TEST_SUITE_P(Answers, RetryTest,
                         ::testing::Values(StandInAnswer{500, {}, "{}"}, StandInAnswer{200, {}, ""},
                                           StandInAnswer{200, {}, "not json"},
                                           StandInAnswer{200, {}, R"([{"geo_regions": []}])"}));

// --- Applying an answer. ---

TEST_F(GeoServiceTest, AnswersWithoutRecordsCountAsFetchedAndChangeNothing) {
  answerRegions(records(2));
  const json before = fileEntries();
  for (const char* body : {R"({})", R"({"geo_regions": []})", R"({"geo_regions": {"id": 1}})",
                           R"({"geo_regions": "many"})"}) {
    clock()->advance(10);
    standIn_.script("GET", kRegionsPattern, answer(200, body));
    settings_->setForceGeoConfigUpdate(true);
    requestsAfter([&] { geoService_->updateConfig(fix(0, 0)); });
    EXPECT_EQ(settings_->fetchGeoRegionTimestamp(), clock()->now()) << body;
    EXPECT_EQ(fileEntries(), before) << body;
    EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"0", "1"})) << body;
  }
}

TEST_F(GeoServiceTest, MergeKeepsListedGeofencesStopsStaleOnesAndStartsNewOnes) {
  answerRegions(json::array(
      {record("a", 1, 1, 100, 1), record("b", 2, 2, 100, 2), record("c", 3, 3, 100, 3)}));
  // Gives b a state that differs from a fresh entry, so the comparison below can tell a kept entry
  // from a rebuilt one.
  geoService_->didEnterRegion(geofence("b"));
  settle();
  const json storedB = entryFor(fileEntries(), "b");
  ASSERT_TRUE(storedB.value("in_region", false));
  const auto starts = locationManager_->startMonitoringCount();
  log_->clear();

  clock()->advance(50);
  // Of a, b and c only b is listed again: a and c are stopped, b is left running and d is started,
  // hence two stops and a single start.
  answerRegions(json::array({record("b", 2, 2, 100, 2), record("d", 4, 4, 100, 4)}));

  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(locationManager_->startMonitoringCount(), starts + 1) << "b is not started again";
  const json entries = fileEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], storedB) << "a kept geofence keeps its entry";
  // A new entry starts outside, with both stamps a day in the past. Its first entry or exit thus
  // lies far beyond the 300 s flap window and is reported at once.
  EXPECT_EQ(entries[1], (json{{"identifier", "d"},
                              {"latitude", 4.0},
                              {"longitude", 4.0},
                              {"radius", 100.0},
                              {"name", "fence \"d\""},
                              {"in_region", false},
                              {"WFEnterRegionTimestamp", clock()->now() - 86400.0},
                              {"WFExitRegionTimestamp", clock()->now() - 86400.0},
                              {"cobblethorne_id", 4}}));
  EXPECT_EQ(debug("Continuing to monitor region: "),
            std::vector<std::string>{"Continuing to monitor region: CircularRegion "
                                     "(identifier:'b', center:<+2.000000,+2.000000>, "
                                     "radius:100.00m)"});
  EXPECT_EQ(debug("Stopped monitoring region: ").size(), 2u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Currently monitoring 0 beacon regions"));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Set to clear 2 of 3 geo regions"));
}

TEST_F(GeoServiceTest, TheMergedListIsWrittenOnceWithoutDeletingTheFile) {
  answerRegions(records(3));
  auto counting = this->counting();
  clock()->advance(10);
  // These are identifiers 2 to 21, so only \"2\" carries over: two geofences go, nineteen come,
  // and the list ends at twenty. All of that has to reach the disk as a single replacement, so
  // that a process killed in between leaves one whole list.
  answerRegions(records(20, 2));
  EXPECT_EQ(counting->writes.load(), 1);
  EXPECT_EQ(counting->removals.load(), 0) << "the old file stays whole until it is replaced";
  EXPECT_EQ(fileEntries().size(), 20u);
}

// Treating a failed read as an empty file would replace the real list with a new one and lose
// every state in it. Both a transition and an answer are therefore dropped whole while reads fail,
// including the starts and stops of monitoring.
TEST_F(GeoServiceTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  answerRegions(records(3));
  geoService_->didEnterRegion(geofence("1"));
  settle();
  const json before = fileEntries();
  auto counting = this->counting();
  counting->failReads = true;
  const auto starts = locationManager_->startMonitoringCount();

  // More than the 300 s flap window since the first entry, so the missing report below is due to
  // the failed read and not to flap suppression.
  clock()->advance(400);
  geoService_->didEnterRegion(geofence("1"));
  answerRegions(records(2, 5));
  EXPECT_EQ(counting->writes.load(), 0);
  EXPECT_EQ(locationManager_->startMonitoringCount(), starts) << "monitoring left as it was";
  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"0", "1", "2"}));
  // Reads work again before the file is compared with its earlier content. The single content
  // request is the one from the entry before the failure.
  counting->failReads = false;
  EXPECT_EQ(fileEntries(), before);
  EXPECT_EQ(contentRequests().size(), 1u);
}

// What a killed writer or a broken file left beside or in place of the geofence file: the
// temporary is removed before the first write, and bytes without a list are kept aside.
TEST_F(GeoServiceTest, AStaleTemporaryIsRemovedAndAFileWithoutAListIsKeptAside) {
  const std::string path = documentsFile(kWFGeoRegionsFileName);
  const std::string garbage = "<plist><dict/></plist>";
  {
    // The temporary streams close at the end of their statements, so both files are complete
    // before the engine looks. The first is well-formed markup but holds no list, the second has
    // the file's name plus a suffix, like the leftover of an interrupted write.
    std::ofstream(path, std::ios::binary) << garbage;
    std::ofstream(path + ".tmp-AbC123", std::ios::binary) << "half a write";
  }
  answerRegions(records(2));
  EXPECT_EQ(fileEntries().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp-AbC123"));
  std::ifstream aside(path + ".corrupt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), garbage);
  EXPECT_EQ(log_->messages(WFLogLevelError, "File WFGeoRegions.plist is not a readable").size(),
            1u);
}

// The log follows changes of state, not single writes: two failures in a row give one error, and
// of the two good writes that follow only the first reports the recovery. The steps of 400 s keep
// transitions of geofence 0 outside the 300 s flap window, so each one really tries to write.
TEST_F(GeoServiceTest, AFailingFileWriteIsLoggedWhenItStartsAndWhenItStops) {
  answerRegions(records(2));
  auto counting = this->counting();
  const std::string failed = "File WFGeoRegions.plist could not be written (";
  const std::string again = "File WFGeoRegions.plist could be written again";
  counting->failWrites = true;
  geoService_->didEnterRegion(geofence("0"));
  clock()->advance(400);
  geoService_->didEnterRegion(geofence("0"));
  EXPECT_EQ(log_->messages(WFLogLevelError, failed).size(), 1u);
  counting->failWrites = false;
  clock()->advance(400);
  geoService_->didExitRegion(geofence("0"));
  geoService_->didExitRegion(geofence("1"));
  settle();
  EXPECT_EQ(log_->messages(WFLogLevelError, failed).size(), 1u);
  EXPECT_EQ(log_->messages(WFLogLevelError, again), std::vector<std::string>{again});
  EXPECT_EQ(entryFor(fileEntries(), "0")["in_region"], false);
}

// The first twenty records in the answer's order win, 0 to 19, and the other five are neither
// monitored nor filed. The engine still remembers all 25 as the list received.
TEST_F(GeoServiceTest, TwentyFiveRecordsFillTheTwentySlots) {
  answerRegions(records(25));
  ASSERT_EQ(geofenceIdentifiers().size(), 20u);
  EXPECT_EQ(geofenceIdentifiers().back(), "19");
  EXPECT_EQ(fileEntries().size(), 20u);
  EXPECT_EQ(geoService_->geoRegionsFromAPI().size(), 25u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Could not add 5 regions for monitoring due to all 20 slots being in use"));
}

// Slots are shared between both kinds of region: 20 less 3 beacons leaves 17 for geofences, and 25
// records less 17 gives the 8 reported as not added. Starting more than 17 would go over the limit
// and show up as a warning.
TEST_F(GeoServiceTest, BeaconRegionsAreNeverStoppedAndTakeTheirSlots) {
  for (int i = 0; i < 3; ++i) {
    locationManager_->startMonitoringForRegion(wrenfeather::platform::BeaconRegion::make(
        "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", static_cast<std::uint16_t>(i), std::nullopt,
        "beacon" + std::to_string(i)));
  }
  answerRegions(records(25));
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "Currently monitoring 3 beacon regions"));
  EXPECT_EQ(geofenceIdentifiers().size(), 17u);
  EXPECT_EQ(locationManager_->monitoredRegions().size(), 20u);
  EXPECT_EQ(fileEntries().size(), 17u);
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "Could not add 8 regions for monitoring due to all 17 slots being in use"));
  pump();
  EXPECT_TRUE(log_->messages(WFLogLevelWarn).empty()) << "no monitoring failed";
}

TEST_F(GeoServiceTest, AListedGeofenceWithoutASlotIsStoppedSoMonitoringMatchesTheFile) {
  answerRegions(records(15));
  ASSERT_EQ(geofenceIdentifiers().size(), 15u);
  // Five beacons beside the 15 geofences fill all 20 slots, so the coming answer can only be met
  // by stopping geofences that it still lists.
  for (int i = 0; i < 5; ++i) {
    locationManager_->startMonitoringForRegion(wrenfeather::platform::BeaconRegion::make(
        "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", static_cast<std::uint16_t>(i), std::nullopt,
        "beacon" + std::to_string(i)));
  }
  // New identifiers 100 to 104 are put before the old 0 to 14. With 15 slots for geofences, the
  // five new ones and 0 to 9 fit, and 10 to 14 must go although they were running already.
  json answer = records(5, 100);
  for (const auto& kept : records(15)) answer.push_back(kept);
  clock()->advance(10);
  answerRegions(answer);

  std::vector<std::string> filed;
  const json entries = fileEntries();
  ASSERT_TRUE(entries.is_array());
  for (const auto& entry : entries) filed.push_back(entry.value("identifier", ""));
  EXPECT_EQ(filed, (std::vector<std::string>{"100", "101", "102", "103", "104", "0", "1", "2", "3",
                                             "4", "5", "6", "7", "8", "9"}))
      << "the answer's order decides who gets a slot";
  auto monitoredIds = geofenceIdentifiers();
  // Kept geofences were started long before the new ones, so the two lists can differ in order.
  // Sorting both as text compares just the membership.
  std::sort(monitoredIds.begin(), monitoredIds.end());
  std::sort(filed.begin(), filed.end());
  EXPECT_EQ(monitoredIds, filed);
  EXPECT_EQ(monitored("12"), nullptr) << "no slot: stopped rather than monitored without an entry";
  EXPECT_EQ(locationManager_->monitoredRegions().size(), 20u);
}

// One malformed record; the name doubles as the test's suffix and so has to be unique and free of
// spaces.
struct BadRecordCase {
  const char* name;
  json record;
};

void PrintTo(const BadRecordCase& c, std::ostream* out) { *out << c.name; }

class BadRecordTest : public GeoServiceTest, public ::testing::WithParamInterface<BadRecordCase> {};

// The bad record sits between two valid ones, so the test notices both an engine that stops at it
// and one that rejects the whole answer. Exactly one skip message shows that the neighbours were
// not complained about.
TEST_P(BadRecordTest, IsSkippedWhileTheValidOnesOfTheAnswerAreKept) {
  answerRegions(json::array(
      {record("before", 1, 1, 100, 1), GetParam().record, record("after", 2, 2, 100, 2)}));
  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"before", "after"}));
  const json entries = fileEntries();
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  EXPECT_EQ(entries[1]["identifier"], "after");
  EXPECT_EQ(debug("Skipping geo region ").size(), 1u);
}

// Starts from a record that is valid in each field and spoils one, so a skip can only come from
// that field. A null value removes the key altogether, so those rows test a missing field, not a
// null one.
json withValue(const char* key, const json& value) {
  json bad = {{"id", "bad"},     {"latitude", 10.0}, {"longitude", 10.0},
              {"radius", 100.0}, {"name", "bad"},    {"cobblethorne_id", 3}};
  if (value.is_null()) {
    bad.erase(key);
  } else {
    bad[key] = value;
  }
  return bad;
}

// The largest double is finite, so a test for infinity alone would let it through; the range has
// to be checked. As text, 1e400 overflows a double, 12abc has a numeric start and +-5 carries two
// signs, so the whole text must parse to a finite number. The identifier is built with an explicit
// length of 4, since otherwise the string would end at the embedded NUL and be a valid \"ba\".
INSTANTIATE_TEST_SUITE_P(
    Rows, BadRecordTest,
    ::testing::Values(BadRecordCase{"LatitudeAboveNinety", withValue("latitude", 91)},
                      BadRecordCase{"LatitudeFarBelow", withValue("latitude", -1000)},
                      BadRecordCase{"LongitudeAboveOneEighty", withValue("longitude", 720)},
                      BadRecordCase{"HugeLatitude",
                                    withValue("latitude", std::numeric_limits<double>::max())},
                      BadRecordCase{"HugeNegativeLongitude",
                                    withValue("longitude", -std::numeric_limits<double>::max())},
                      BadRecordCase{"NegativeRadius", withValue("radius", -50)},
                      BadRecordCase{"ZeroRadius", withValue("radius", 0)},
                      BadRecordCase{"NoRadius", withValue("radius", nullptr)},
                      BadRecordCase{"NoLatitude", withValue("latitude", nullptr)},
                      BadRecordCase{"NaNText", withValue("latitude", "NaN")},
                      BadRecordCase{"InfinityText", withValue("longitude", "inf")},
                      BadRecordCase{"OverflowingText", withValue("radius", "1e400")},
                      BadRecordCase{"TextWithTrailingWords", withValue("latitude", "12abc")},
                      BadRecordCase{"BooleanLatitude", withValue("latitude", true)},
                      BadRecordCase{"TwoSigns", withValue("longitude", "+-5")},
                      BadRecordCase{"NulInId", withValue("id", std::string("ba\0d", 4))}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers may come as text, even with a leading blank. Latitude 90 and longitude 180 are inside
// the range in both directions, and a radius of 0.5 passes where the rows above reject 0, so the
// radius only has to be greater than zero.
TEST_F(GeoServiceTest, NumericTextAndTheBoundsThemselvesAreValid) {
  json text = record("text", 0, 0, 100, 1);
  text["latitude"] = "-45.5";
  text["longitude"] = " 179.25";
  text["radius"] = "75";
  answerRegions(
      json::array({text, record("north", 90, 180, 1, 2), record("south", -90, -180, 0.5, 3)}));
  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"text", "north", "south"}));
  ASSERT_NE(monitored("text"), nullptr);
  EXPECT_EQ(monitored("text")->center(),
            (wrenfeather::platform::LocationCoordinate2D{-45.5, 179.25}));
  EXPECT_EQ(monitored("text")->radius(), 75.0);
  EXPECT_TRUE(debug("Skipping geo region ").empty());
}

TEST_F(GeoServiceTest, RecordsAreNormalisedBeforeUse) {
  // Lowered below the first record's 800 m so that the cap takes effect.
  SimLocationManager::setMaximumRegionMonitoringDistance(500.0);
  json nulls = record("n", 1, 1, 100, 9);
  nulls["name"] = nullptr;
  nulls["extra"] = json{{"inner", nullptr}};
  // Six elements, two of them usable. The number 42 becomes the identifier \"42\"; the bare 5, the
  // object without an id, the null id and the array id account for the four skips.
  answerRegions(json::array({record(42, 0, 0, 800, "s"), nulls, 5, json{{"name", "no id"}},
                             json{{"id", nullptr}}, json{{"id", json::array({1})}}}));

  const json entries = fileEntries();
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  EXPECT_EQ(entries[0]["identifier"], "42");
  EXPECT_EQ(entries[0]["radius"], 800.0) << "the file keeps the radius received";
  EXPECT_FALSE(entries[1].contains("name")) << "a null has no property-list form";
  ASSERT_NE(monitored("42"), nullptr);
  EXPECT_EQ(monitored("42")->radius(), 500.0) << "monitored at the platform's maximum";
  EXPECT_EQ(debug("Skipping geo region without a text or number id").size(), 4u);
}

// A changed circle needs a restart of monitoring, while a changed segment id alone only updates
// the entry, hence one start for the two changes. The stored state and both stamps belong to the
// identifier and survive the move.
TEST_F(GeoServiceTest, AMovedGeofenceTakesItsNewCircleAndSegmentAndKeepsItsState) {
  answerRegions(json::array({record("m", 1, 1, 100, 7), record("s", 5, 5, 100, 1)}));
  geoService_->didEnterRegion(geofence("m"));
  settle();
  const json before = entryFor(fileEntries(), "m");
  const auto starts = locationManager_->startMonitoringCount();

  // Had the entry been rebuilt as new, its stamps would lie a day before this later time, 30 s off
  // the stored ones, and the comparisons below would fail.
  clock()->advance(30);
  answerRegions(json::array({record("m", 2, 3, 250, 8), record("s", 5, 5, 100, "new")}));
  const json after = entryFor(fileEntries(), "m");
  EXPECT_EQ(after["latitude"], 2.0);
  EXPECT_EQ(after["longitude"], 3.0);
  EXPECT_EQ(after["radius"], 250.0);
  EXPECT_EQ(after["cobblethorne_id"], 8);
  EXPECT_EQ(after["in_region"], true);
  EXPECT_EQ(after["WFEnterRegionTimestamp"], before["WFEnterRegionTimestamp"]);
  EXPECT_EQ(after["WFExitRegionTimestamp"], before["WFExitRegionTimestamp"]);
  EXPECT_EQ(entryFor(fileEntries(), "s")["cobblethorne_id"], "new");
  EXPECT_EQ(locationManager_->startMonitoringCount(), starts + 1) << "only the moved one restarts";
  ASSERT_NE(monitored("m"), nullptr);
  EXPECT_EQ(monitored("m")->center(), (wrenfeather::platform::LocationCoordinate2D{2, 3}));
  EXPECT_EQ(monitored("m")->radius(), 250.0);
}

TEST_F(GeoServiceTest, ARelaunchKeepsTheMonitoredSetAndTheFile) {
  // Set before any geofence is started, so that the monitored set is on disk when the simulated
  // relaunch drops what is in memory.
  SimLocationManager::setStateFile(scratchPath() + "/monitored.plist");
  answerRegions(records(3));
  const json file = fileEntries();

  SimLocationManager::relaunch();
  // A new manager and a new engine stand for the new process. The manager's start count begins at
  // zero, so any restart of a geofence that survived would show in it.
  locationManager_ = std::make_shared<SimLocationManager>();
  geoService_ = std::make_shared<WFGeoService>(locationManager_, settings_, regionContent_,
                                               urlBuilder_, urlSession_);
  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"0", "1", "2"}));
  clock()->advance(10);
  // The same records as before: the engine has to recognise them from the file, start none again
  // and leave the entries, stamps included, as they were ten seconds earlier.
  answerRegions(records(3));
  EXPECT_EQ(locationManager_->startMonitoringCount(), 0u) << "nothing on file is started again";
  EXPECT_EQ(fileEntries(), file);
}

// The configuration start runs on the HTTP client's queue after a configuration load while fixes,
// entries and answers run on the main thread and the same queue.
class GeoServiceThreadsTest : public GeoServiceTest {};

TEST_F(GeoServiceThreadsTest, ConfigurationStartsOnTheHTTPQueueBesideMainThreadFixes) {
  json section = {{"significant_distance_m", 250},
                  {"polling_geostatechangeignore_timeperiod_s", 5}};
  json configuration = json::object();
  configuration["services"] = {{"geo_regions", true}};
  configuration["configs"] = json::object();
  configuration["configs"]["geo_regions"] = section;
  loadConfig(configuration);
  standIn_.script("GET", kRegionsPattern, answer(200, json{{"geo_regions", records(3)}}.dump()));
  constexpr int kTimes = 20;
  // Shared ownership, because each completion holds its own copy and counts on another thread.
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kTimes; ++i) {
    // Each round loads the configuration again, so the start in the completion can overlap with
    // the start, the fix, the entry and the read of the section that follow here.
    configService_->loadConfigWithCompletion([this, started](WFConfigLoadResult) {
      geoService_->startWithConfig(configService_);
      started->fetch_add(1);
    });
    settings_->setForceGeoConfigUpdate(true);
    geoService_->updateConfig(fix(0, 0));
    geoService_->startWithConfig(configService_);
    geoService_->didEnterRegion(geofence("1"));
    (void)geoService_->geoDataConfiguration();
  }
  // Every completion uses the fixture through the captured pointer, so all twenty have to be done
  // before the test may end. Only then is it worth waiting for the last request to finish.
  ASSERT_TRUE(pumpUntil([started] { return started->load() == kTimes; }));
  settle();
  ASSERT_TRUE(pumpUntil([this] { return !geoService_->geoFeedWithSessionCall(); }));
  EXPECT_EQ(settings_->significantDistance(), 250.0);
  EXPECT_EQ(settings_->geoRegionStateChangeTime(), 5.0);
  ASSERT_TRUE(geoService_->geoDataConfiguration());
  EXPECT_EQ(geoService_->geoDataConfiguration()->value("significant_distance_m", 0), 250);
  EXPECT_EQ(fileEntries().size(), 3u);
}

// While an answer's pass writes the geofence file on the HTTP queue, the main thread's questions
// and decisions need only the engine's state: they must not wait for the write.
TEST_F(GeoServiceThreadsTest, CallsBesideAnAnswersFileWriteDoNotWaitForIt) {
  loadConfig({{"services", {{"geo_regions", true}}},
              {"configs", {{"geo_regions", {{"significant_distance_m", 250}}}}}});
  standIn_.script("GET", kRegionsPattern, answer(200, json{{"geo_regions", records(3)}}.dump()));
  // Closed before the fix, so that the very first write of the answer's list runs into the gate.
  counting_->close();
  settings_->setForceGeoConfigUpdate(true);
  geoService_->updateConfig(fix(0, 0));
  // From here until open() the pass is stopped inside its file write, and the calls below are made
  // in exactly that state.
  ASSERT_TRUE(pumpUntil([this] { return counting_->holding(); }));

  EXPECT_TRUE(geoService_->geoFeedWithSessionCall()) << "the answer is still being applied";
  // The received list is already visible, so the engine has to store it before it writes the file.
  EXPECT_EQ(geoService_->geoRegionsFromAPI().size(), 3u);
  settings_->setForceGeoConfigUpdate(true);
  geoService_->updateConfig(fix(0, 0));  // due, but a request is out
  geoService_->startWithConfig(configService_);
  EXPECT_TRUE(geoService_->geoDataConfiguration());
  // If one of the calls above had needed the lock held across the write, it would have blocked
  // until the ten-second guard opened the gate, and this would return true. That is how the test
  // finds a wait without measuring time.
  EXPECT_FALSE(counting_->open()) << "a call beside the pass waited for its file write";

  settle();
  ASSERT_TRUE(pumpUntil([this] { return !geoService_->geoFeedWithSessionCall(); }));
  // The second fix was due but was made while the first answer was being applied, so it sent
  // nothing and left its flag set for later.
  EXPECT_EQ(regionRequests().size(), 1u);
  EXPECT_TRUE(settings_->forceGeoConfigUpdate()) << "the refresh waits for a later fix";
  EXPECT_EQ(settings_->significantDistance(), 250.0);
  EXPECT_EQ(fileEntries().size(), 3u);
  EXPECT_EQ(geofenceIdentifiers(), (std::vector<std::string>{"0", "1", "2"}));
}

// Answers applied on the HTTP queue race main-thread entries and exits of a geofence that every
// answer keeps: no pass may lose another's file write, so afterwards the file holds the last
// transition and lists exactly the monitored geofences.
TEST_F(GeoServiceThreadsTest, RacingAnswersAndTransitionsKeepTheFileAndTheMonitoredSetAlike) {
  // Geofence k is in each answer while its companion cycles through x0 to x3. An answer that
  // differs from the one before thus rewrites the list in the same moments in which k's entry
  // changes.
  const auto answerWith = [](int i) {
    return json::array(
        {record("k", 1, 1, 100, 1), record("x" + std::to_string(i % 4), 2, 2, 100, 2)});
  };
  answerRegions(answerWith(0));
  constexpr int kTimes = 25;
  double entered = 0.0;
  double exited = 0.0;
  // Each step of 400 s exceeds the 300 s flap window, so no entry or exit is suppressed and each
  // must reach the file. The two times from the last round are what the file has to hold in the
  // end.
  for (int i = 1; i <= kTimes; ++i) {
    standIn_.script("GET", kRegionsPattern,
                    answer(200, json{{"geo_regions", answerWith(i)}}.dump()));
    settings_->setForceGeoConfigUpdate(true);
    geoService_->updateConfig(fix(0, 0));  // sent unless the last one is still out
    clock()->advance(400);
    entered = clock()->now();
    geoService_->didEnterRegion(geofence("k"));
    clock()->advance(400);
    exited = clock()->now();
    geoService_->didExitRegion(geofence("k"));
    pump();
  }
  settle();
  ASSERT_TRUE(pumpUntil([this] { return !geoService_->geoFeedWithSessionCall(); }));
  // Proves that there was a race to survive: with just the first request the loop would have
  // tested transitions alone.
  ASSERT_GT(regionRequests().size(), 1u);

  const json entries = fileEntries();
  ASSERT_TRUE(entries.is_array()) << entries.dump();
  const json kept = entryFor(entries, "k");
  EXPECT_EQ(kept["in_region"], false);
  // A pass that read the file before a transition and wrote its list back afterwards would restore
  // an older stamp, and these exact comparisons would fail.
  EXPECT_EQ(kept["WFEnterRegionTimestamp"], entered) << "an entry's write was lost";
  EXPECT_EQ(kept["WFExitRegionTimestamp"], exited) << "an exit's write was lost";
  std::vector<std::string> filed;
  for (const auto& entry : entries) filed.push_back(entry.value("identifier", ""));
  auto monitoredIds = geofenceIdentifiers();
  std::sort(filed.begin(), filed.end());
  std::sort(monitoredIds.begin(), monitoredIds.end());
  // Two entries, k and the companion from the last answer applied. Which companion that is depends
  // on timing, so the test only asks that the file and the monitored set agree.
  EXPECT_EQ(filed.size(), 2u);
  EXPECT_EQ(monitoredIds, filed);
}

// --- Entries, exits and the flap window. ---

struct FlapCase {
  const char* name;
  bool enter;
  double window;  // stored; 0 takes 300 s
  double elapsed;
  bool reported;
};

void PrintTo(const FlapCase& c, std::ostream* out) { *out << c.name; }

class FlapTest : public GeoServiceTest, public ::testing::WithParamInterface<FlapCase> {
 protected:
  // Settles after each transition, so that its content request has been recorded before the test
  // counts.
  void transition(bool enter) {
    if (enter) {
      geoService_->didEnterRegion(geofence("f"));
    } else {
      geoService_->didExitRegion(geofence("f"));
    }
    settle();
  }
};

// The same transition is sent twice with no opposite one between, so only the stamp of that kind
// can decide. A suppressed one leaves the stamp at the first time: the window runs from the last
// reported transition and is not extended by flapping.
TEST_P(FlapTest, ASecondTransitionOfAKindWithinTheWindowIsSuppressed) {
  const auto& c = GetParam();
  settings_->setGeoRegionStateChangeTime(c.window);
  json fence = record("f", 0, 0, 100, 7);
  fence["name"] = "Fence F";
  answerRegions(json::array({fence}));
  transition(c.enter);  // a new entry's stamps lie a day back: reported
  ASSERT_EQ(contentRequests().size(), 1u);
  const char* stamp = c.enter ? "WFEnterRegionTimestamp" : "WFExitRegionTimestamp";
  const double first = clock()->now();
  EXPECT_EQ(fileEntries()[0][stamp], first);
  EXPECT_EQ(fileEntries()[0]["in_region"], c.enter);

  clock()->advance(c.elapsed);
  transition(c.enter);
  EXPECT_EQ(contentRequests().size(), c.reported ? 2u : 1u);
  EXPECT_EQ(fileEntries()[0][stamp], c.reported ? clock()->now() : first);
  // The message carries the fence's name and not its identifier, which is why the test gives the
  // record a name of its own.
  const std::string flapping =
      std::string(c.enter ? "Flapping for enter region:" : "Flapping for exit region:") + "Fence F";
  EXPECT_EQ(log_->has(WFLogLevelDebug, flapping), !c.reported);
  const auto body = nlohmann::json::parse(contentRequests().back().body);
  EXPECT_EQ(body["geoRegion"], (json{{"segmentId", 7}, {"status", c.enter ? "enter" : "exit"}}));
}

// The window is inclusive: at 300 s the second transition is still suppressed and at 300.5 s it is
// reported. The last row has a window of 600 s and 400 s elapsed, which the default would have let
// through, so it shows that a longer stored window is honoured.
INSTANTIATE_TEST_SUITE_P(Rows, FlapTest,
                         ::testing::Values(FlapCase{"EnterAtTheWindow", true, 0, 300.0, false},
                                           FlapCase{"EnterPastTheWindow", true, 0, 300.5, true},
                                           FlapCase{"ExitAtTheWindow", false, 0, 300.0, false},
                                           FlapCase{"ExitPastTheWindow", false, 0, 300.5, true},
                                           FlapCase{"ConfiguredWindow", true, 10, 10.5, true},
                                           FlapCase{"ConfiguredWindowNotPassed", true, 600, 400,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only 10 s separate the entry from the exit, well inside the window. The exit is still reported,
// because the entry left the exit stamp a day in the past; one stamp for both kinds would swallow
// it.
TEST_F(GeoServiceTest, AnExitIsJudgedByTheLastExitNotByTheEntry) {
  answerRegions(json::array({record("f", 0, 0, 100, 7)}));
  geoService_->didEnterRegion(geofence("f"));
  settle();
  clock()->advance(10);
  geoService_->didExitRegion(geofence("f"));
  settle();
  ASSERT_EQ(contentRequests().size(), 2u);
  EXPECT_EQ(json::parse(contentRequests()[1].body)["geoRegion"]["status"], "exit");
  EXPECT_TRUE(log_->has(WFLogLevelDebug,
                        "************** TIMER RESET OUTSIDE - EXITED REGION  f *****************"));
}

// Without a file an entry must not create one, and with a file an unknown identifier must not add
// an entry or send a request. The file changes only for geofences it already lists.
TEST_F(GeoServiceTest, TransitionsOfUnknownGeofencesOrWithoutAFileReportNothing) {
  geoService_->didEnterRegion(geofence("f"));
  settle();
  EXPECT_TRUE(fileEntries().is_null()) << "no file: nothing is written";

  answerRegions(json::array({record("f", 0, 0, 100, 7)}));
  const json before = fileEntries();
  geoService_->didEnterRegion(geofence("unknown"));
  geoService_->didExitRegion(geofence("unknown"));
  settle();
  EXPECT_TRUE(contentRequests().empty());
  EXPECT_EQ(fileEntries(), before);
}

// The segment id is what the content request carries, so without it there is nothing to send. The
// state is recorded all the same and stays correct for later.
TEST_F(GeoServiceTest, AnEntryWithoutASegmentIdIsRecordedButNotSent) {
  json fence = record("f", 0, 0, 100, 0);
  fence.erase("cobblethorne_id");
  answerRegions(json::array({fence}));
  geoService_->didEnterRegion(geofence("f"));
  settle();
  EXPECT_TRUE(contentRequests().empty());
  EXPECT_EQ(fileEntries()[0]["in_region"], true);
}

// --- Fixes. ---

TEST_F(GeoServiceTest, TheMostAccurateValidFixDecides) {
  locationManager_->setActivityType(wrenfeather::platform::ActivityType::Fitness);
  // A negative accuracy marks a fix as invalid. With only such fixes the whole batch is ignored:
  // no trace and no request, although a first fetch would be due.
  geoService_->didUpdateLocations({fix(1, 1, -1), fix(2, 2, -5)});
  settle();
  EXPECT_TRUE(debug("Activity:").empty());
  EXPECT_TRUE(regionRequests().empty());

  // The smallest accuracy that is not negative wins, here 5. Taking the plain minimum would choose
  // the invalid -1, and taking the first fix would choose the one with 50.
  geoService_->didUpdateLocations({fix(1, 1, 50), fix(2, 2, -1), fix(3, -3, 5)});
  settle();
  EXPECT_EQ(debug("Activity:"), std::vector<std::string>{"Activity:Pedestrian"});
  EXPECT_EQ(debug("Age:"), std::vector<std::string>{"Age:0 seconds, ACCURACY 5.000000"});
  EXPECT_EQ(debug("LATITUDE"), std::vector<std::string>{"LATITUDE +3.000000, LONGITUDE -3.000000"});
  ASSERT_EQ(regionRequests().size(), 1u);
  EXPECT_NE(regionRequests()[0].query.find("latitude=3"), std::string::npos);
}

// Airborne has no name of its own and shares the fallback with Other. The texts appear in the
// debug trace and are compared exactly.
TEST_F(GeoServiceTest, ActivityNames) {
  using wrenfeather::platform::ActivityType;
  const std::vector<std::pair<ActivityType, std::string>> rows = {
      {ActivityType::AutomotiveNavigation, "Automotive"},
      {ActivityType::Fitness, "Pedestrian"},
      {ActivityType::OtherNavigation, "Boat/Train/Plane???"},
      {ActivityType::Other, "Other/Unknown?"},
      {ActivityType::Airborne, "Other/Unknown?"}};
  for (const auto& [type, name] : rows) {
    locationManager_->setActivityType(type);
    EXPECT_EQ(geoService_->activity(), name);
  }
}

TEST(GeoDistanceTest, Haversine) {
  EXPECT_NEAR(WFGeoService::calculateDistanceInMetersBetweenCoord({0, 0}, {0, 1}), 111194.93,
              0.005);
  EXPECT_EQ(WFGeoService::calculateDistanceInMetersBetweenCoord({51.5, -0.1}, {51.5, -0.1}), 0.0);
  EXPECT_EQ(WFGeoService::calculateTimeInSecondsBetweenTimeStamps(10.5, 4.0), 6.5);
}

// --- Configuration. ---

TEST_F(GeoServiceTest, TheSectionsThresholdsAreCopiedIntoTheSettings) {
  // A value stored beforehand, so that the unusable section value below can be seen to leave it
  // alone.
  settings_->setGeoRegionStateChangeTime(42);
  // The four values cover a number, a number as text, an object that cannot be a number, and a
  // setting that is kept in its received form instead of being converted.
  loadConfig({{"services", {{"geo_regions", true}}},
              {"configs",
               {{"geo_regions",
                 {{"significant_distance_m", 250},
                  {"significant_timeperiod_s", "120.5"},
                  {"polling_geostatechangeignore_timeperiod_s", json{{"not", "a number"}}},
                  {"desired_horizontal_accuracy", "65.5"}}}}}});
  geoService_->startWithConfig(configService_);
  EXPECT_EQ(settings_->significantDistance(), 250.0);
  EXPECT_EQ(settings_->significantTime(), 120.5);
  EXPECT_EQ(settings_->geoRegionStateChangeTime(), 42.0) << "no number: the stored value stays";
  EXPECT_EQ(settings_->getSettingsValueForKey("desired_horizontal_accuracy"), json("65.5"))
      << "stored as it came";
  EXPECT_TRUE(regionRequests().empty()) << "the next fix decides";

  // The service is still on but its section is missing. The engine logs that and keeps the
  // thresholds from the earlier configuration instead of falling back to defaults.
  loadConfig({{"services", {{"geo_regions", true}}}, {"configs", json::object()}});
  geoService_->startWithConfig(configService_);
  EXPECT_TRUE(log_->has(WFLogLevelDebug, "NO GEO CONFIG DATA RETURNED IN THE RESPONSE"));
  EXPECT_EQ(settings_->significantDistance(), 250.0);
}

}  // namespace
