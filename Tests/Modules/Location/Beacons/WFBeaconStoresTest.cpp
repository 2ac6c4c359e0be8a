/*
 * Checks how two stores, one for beacon settings and one for region session ids, keep their
 * entries in memory and mirror them to property-list files in the documents folder. A test plants
 * bytes or calls setters, then compares what the store answers with what the file holds; ending a
 * scope and building a second store stands for a relaunch. Later parts wrap the file system: one
 * wrapper refuses writes to test the logging, another holds a write mid-way to test that readers
 * go on. Setters for counts, periods and cool-offs act on the beacon or rule id made current
 * beforehand, so the order of calls matters.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "BeaconFixture.h"
#include "HeldWriteFileSystem.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionData.h"
#include "Modules/Location/Beacons/WFBeaconRegionSessionsData.h"
#include "Modules/Location/Beacons/WFBeaconsSettings.h"
#include "Platform/Clock.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"

using nlohmann::json;
using namespace beacontest;

namespace {

// Both names are relative to the documents folder. The parameter tables further down use them too,
// so a store that renames its file needs a change here alone.
constexpr const char* kSettingsFile = "WFLibBeaconsSettings.plist";
constexpr const char* kSessionsFile = "WFBeaconRegionSessions.plist";

// Builds no store itself: a test often has to plant a file or swap the file system first, because
// the stores load their file when they are constructed.
class BeaconStoresTest : public PlatformFixture {
 protected:
  std::string settingsPath() const { return documentsFile(kSettingsFile); }
  std::string sessionsPath() const { return documentsFile(kSessionsFile); }
  json settingsFile() const { return readPlist(settingsPath()); }
};

TEST_F(BeaconStoresTest, FirstRunWritesTheSessionsFileAtOnceAndTheSettingsFileAtTheFirstChange) {
  WFBeaconRegionSessionsData sessions;
  // Construction alone has already written an empty dictionary here, while the settings store
  // below leaves its path empty until something is set.
  EXPECT_EQ(readPlist(sessionsPath()), json::object());
  EXPECT_EQ(WFBeaconRegionSessionsData::getFilePath(), sessionsPath());

  WFBeaconsSettings settings;
  EXPECT_EQ(WFBeaconsSettings::getFilePath(), settingsPath());
  EXPECT_FALSE(fileSystem()->fileExists(settingsPath()));
  EXPECT_FALSE(settings.serverConfig());
  EXPECT_FALSE(settings.lastServerConfigUpdateTime());

  // The beacon must be current before the stamp is set, since it supplies the key: beacon(1, 2)
  // gives the UUID followed by "_1_2".
  settings.setBeacon(beacon(1, 2));
  settings.setCoolOffStart(clock()->now());
  // The rules dictionary is written even when empty, whereas the server section and its update
  // time are absent because no section was stored. Making the beacon current leaves no trace of
  // its own in the file.
  EXPECT_EQ(settingsFile(),
            (json{{"WF_BEACON_RULES_KEY", json::object()},
                  {"WF_COOLDOWN_TIME_KEY", {{std::string(kUUID) + "_1_2", clock()->now()}}}}));
}

// The inner scope is the first run. Its store is gone before the second one is built, so what the
// second one knows came from the file.
TEST_F(BeaconStoresTest, ARelaunchContinuesOnTheLoadedEntries) {
  {
    WFBeaconsSettings settings;
    settings.setServerConfig(json{{"auto_beacon_notify", true}});
    settings.setMessageCountRuleId(std::string("rule-a"));
    settings.setMessageDisplayCount(3);
    settings.setBeacon(beacon(7, 8));
    settings.setCoolOffStart(1000.5);
  }
  // Moving the clock separates the stored update time from the time of loading: a store that
  // stamped itself on load would answer now instead of now minus 60.
  clock()->advance(60);
  WFBeaconsSettings settings;
  EXPECT_EQ(settings.serverConfig(), (json{{"auto_beacon_notify", true}}));
  EXPECT_EQ(settings.lastServerConfigUpdateTime(), clock()->now() - 60);
  // Memory-only values start absent again.
  EXPECT_FALSE(settings.beacon());
  // Which rule is current is not saved, so the count reads 0 here although 3 is in the file under
  // "rule-a".
  EXPECT_FALSE(settings.messageCountRuleId());
  EXPECT_EQ(settings.messageDisplayCount(), 0);

  // Making the rule current again is enough to reach its saved entry; nothing is reset by the
  // switch.
  settings.setMessageCountRuleId(std::string("rule-a"));
  EXPECT_EQ(settings.messageDisplayCount(), 3);
  settings.setMessageDisplayCount(4);
  // A lower-case UUID in a beacon still finds the upper-case key.
  settings.setBeacon(beacon(7, 8, wrenfeather::platform::Proximity::Near, 1.0,
                            "e2c56db5-dffb-48d2-b060-d0f5a71096e0"));
  // 1000.5 also shows that the fraction of a second survives the trip through the file.
  EXPECT_EQ(settings.coolOffStart(), 1000.5);

  // Read from disk rather than from the store, to show that the loaded entry was updated in place:
  // the count went from 3 to 4 and the cool-off of the first run is still beside it.
  const json file = settingsFile();
  EXPECT_EQ(file["WF_BEACON_RULES_KEY"]["rule-a"]["WF_MESSAGE_DISPLAY_COUNT"], 4);
  EXPECT_EQ(file["WF_COOLDOWN_TIME_KEY"][std::string(kUUID) + "_7_8"], 1000.5);
}

TEST_F(BeaconStoresTest, StoringNoSectionRemovesItButStampsTheTime) {
  WFBeaconsSettings settings;
  settings.setServerConfig(json{{"beacon_data", json::array()}});
  // Without this step the stamp of the removal would equal the stamp of the first store, and the
  // check on the update time would prove nothing.
  clock()->advance(5);
  settings.setServerConfig(std::nullopt);
  EXPECT_FALSE(settings.serverConfig());
  EXPECT_EQ(settings.lastServerConfigUpdateTime(), clock()->now());
  // The key itself has to be gone. An empty value left under it would load as a stored section on
  // the next run.
  EXPECT_FALSE(settingsFile().contains("WF_SERVER_CONFIG"));
  EXPECT_EQ(settingsFile()["WF_LAST_SERVER_CONFIG_UPDATE_TIME"], clock()->now());
}

// A null has no property-list form: stored as is, it would make every later write of the file
// fail, and counters and cool-offs would die with the process.
TEST_F(BeaconStoresTest, NullsInASectionAreLeftOutSoLaterChangesStillReachTheFile) {
  WFBeaconsSettings settings;
  settings.setServerConfig(json::parse(R"({"auto_beacon_notify": null, "cooloff_period_minutes": 5,
      "beacon_data": [null, {"uuid": "x", "major": null, "minor": "*"}]})"));
  // A null dictionary value goes together with its key, and a null array element is dropped so
  // that the array closes up: two elements become one, and "major" disappears from the one that
  // stays.
  const json stored = json::parse(R"({"cooloff_period_minutes": 5,
      "beacon_data": [{"uuid": "x", "minor": "*"}]})");
  // Memory and file must agree, so the nulls are gone from the running store as well and not just
  // from its written copy.
  EXPECT_EQ(settings.serverConfig(), stored);
  EXPECT_EQ(settingsFile()["WF_SERVER_CONFIG"], stored);

  // A second, unrelated change is the real point here, because it rewrites the whole file
  // including the section stored above.
  settings.setMessageCountRuleId(std::string("r"));
  settings.setMessageDisplayCount(9);
  EXPECT_EQ(settingsFile()["WF_BEACON_RULES_KEY"]["r"]["WF_MESSAGE_DISPLAY_COUNT"], 9);
}

TEST_F(BeaconStoresTest, TwoRuleIdsLandInTwoEntriesAndNoRuleIdStoresNothing) {
  WFBeaconsSettings settings;
  // No rule id is current yet, so these two setters have no entry to write to. They change nothing
  // in memory and do not even create the file.
  settings.setPeriodStart(100);
  settings.setMessageDisplayCount(5);
  EXPECT_FALSE(settings.periodStart());
  EXPECT_EQ(settings.messageDisplayCount(), 0);
  EXPECT_FALSE(fileSystem()->fileExists(settingsPath()));

  // The period and the count have separate current rule ids, as one message can take its period
  // from one rule and its count from another.
  settings.setPeriodStartRuleId(std::string("period-rule"));
  settings.setMessageCountRuleId(std::string("count-rule"));
  settings.setPeriodStart(100);
  settings.setMessageDisplayCount(5);
  EXPECT_EQ(settings.periodStart(), 100);
  // An entry holds just the value that was set through it: "period-rule" gets no count and
  // "count-rule" gets no period start.
  EXPECT_EQ(settingsFile()["WF_BEACON_RULES_KEY"],
            (json{{"period-rule", {{"WF_PERIOD_START", 100.0}}},
                  {"count-rule", {{"WF_MESSAGE_DISPLAY_COUNT", 5}}}}));
}

// Stored entries of the wrong type count as missing; huge numbers saturate.
TEST_F(BeaconStoresTest, MalformedSettingsFilesGiveAnEmptyOrPartlyEmptyStore) {
  // One planted file and what the store must answer afterwards with "r" as the current rule id for
  // both the period and the count.
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<double> periodStart;
    std::int64_t count;
    bool hasConfig;
  };
  // The writer's result is dereferenced directly, so a row may hold only values that have a
  // property-list form; a null in a row would break the helper rather than test the store.
  auto plist = [](const json& value) {
    auto bytes = wrenfeather::platform::writeXMLPropertyList(value);
    return std::string(bytes->begin(), bytes->end());
  };
  // Wrong types are ignored one by one, not by dropping the file: true is no count and reads as 0,
  // while in the huge row 7.5 is kept and 1e30, far above the 64-bit range, becomes the largest
  // value. In the last row an empty dictionary still counts as a stored server section.
  const std::vector<Row> rows = {
      {"garbage", "not a property list", std::nullopt, 0, false},
      {"array root", plist(json::array({1, 2})), std::nullopt, 0, false},
      {"rules not a dictionary",
       plist(json{{"WF_BEACON_RULES_KEY", "x"}, {"WF_COOLDOWN_TIME_KEY", 3}}), std::nullopt, 0,
       false},
      {"rule entry not a dictionary", plist(json{{"WF_BEACON_RULES_KEY", {{"r", 5}}}}),
       std::nullopt, 0, false},
      {"values of the wrong type",
       plist(
           json{{"WF_SERVER_CONFIG", "text"},
                {"WF_BEACON_RULES_KEY",
                 {{"r", {{"WF_PERIOD_START", "yesterday"}, {"WF_MESSAGE_DISPLAY_COUNT", true}}}}}}),
       std::nullopt, 0, false},
      {"huge count",
       plist(json{{"WF_BEACON_RULES_KEY",
                   {{"r", {{"WF_PERIOD_START", 7.5}, {"WF_MESSAGE_DISPLAY_COUNT", 1e30}}}}}}),
       7.5, std::numeric_limits<std::int64_t>::max(), false},
      {"good",
       plist(json{{"WF_SERVER_CONFIG", json::object()},
                  {"WF_BEACON_RULES_KEY", {{"r", {{"WF_MESSAGE_DISPLAY_COUNT", 2}}}}}}),
       std::nullopt, 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Planted before the store is built, since loading happens in the constructor. It also
    // replaces what the previous row's store left behind.
    writeBytes(settingsPath(), row.bytes);
    WFBeaconsSettings settings;
    settings.setPeriodStartRuleId(std::string("r"));
    settings.setMessageCountRuleId(std::string("r"));
    EXPECT_EQ(settings.periodStart(), row.periodStart);
    EXPECT_EQ(settings.messageDisplayCount(), row.count);
    EXPECT_EQ(settings.serverConfig().has_value(), row.hasConfig);
    // Whatever was there, the next change is written whole.
    settings.setMessageDisplayCount(row.count == 2 ? 3 : 1);
    // The value set differs from the loaded one in each row, 3 after a loaded 2 and otherwise 1
    // after 0 or the largest value, so finding it in the file proves that a write took place.
    EXPECT_EQ(settingsFile()["WF_BEACON_RULES_KEY"]["r"]["WF_MESSAGE_DISPLAY_COUNT"],
              row.count == 2 ? 3 : 1);
    // Holds even for the row that planted the number 3 under this key: the next write puts a
    // dictionary there.
    EXPECT_TRUE(settingsFile()["WF_COOLDOWN_TIME_KEY"].is_object());
  }
}

// A binary file can hold a NaN, which the writer refuses: it is left out at load.
TEST_F(BeaconStoresTest, ANaNInABinaryFileDoesNotBlockLaterWrites) {
  // Built with libplist directly, because the project's own writer refuses a NaN and could not
  // produce this file.
  plist_t root = plist_new_dict();
  plist_t times = plist_new_dict();
  plist_dict_set_item(times, "k", plist_new_real(std::nan("")));
  // The dictionary takes ownership of the item put into it, so freeing the root below frees the
  // nested dictionary and the number too.
  plist_dict_set_item(root, "WF_COOLDOWN_TIME_KEY", times);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  // The length is passed on explicitly because binary property lists contain zero bytes, at which
  // a plain C string would end.
  writeBytes(settingsPath(), std::string(bin, length));
  // The buffer was allocated by libplist and has to go back through its own free function.
  plist_to_bin_free(bin);
  plist_free(root);

  WFBeaconsSettings settings;
  settings.setBeacon(beacon(1, 1));
  EXPECT_FALSE(settings.coolOffStart());
  settings.setCoolOffStart(42);
  // Equality with a dictionary of one entry shows two things: the write went through, and "k" with
  // its NaN was dropped at load instead of being carried along.
  EXPECT_EQ(settingsFile()["WF_COOLDOWN_TIME_KEY"], (json{{std::string(kUUID) + "_1_1", 42.0}}));
}

TEST_F(BeaconStoresTest, WithoutADocumentsFolderTheStoresWorkFromMemory) {
  // A file system made without a documents folder. It has to be in place before the stores are
  // built, as they are constructed without arguments and take the shared one.
  wrenfeather::platform::FileSystem::setShared(
      std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::nullopt));
  EXPECT_FALSE(WFBeaconsSettings::getFilePath());
  WFBeaconsSettings settings;
  settings.setMessageCountRuleId(std::string("r"));
  // With no path to write to, the change must still succeed in memory and raise nothing.
  settings.setMessageDisplayCount(2);
  EXPECT_EQ(settings.messageDisplayCount(), 2);

  WFBeaconRegionSessionsData sessions;
  sessions.setId("S", "region");
  EXPECT_EQ(sessions.idWithRegionId("region"), "S");
  EXPECT_FALSE(fileSystem()->fileExists(settingsPath()));
  EXPECT_FALSE(fileSystem()->fileExists(sessionsPath()));
}

TEST_F(BeaconStoresTest, SessionIdsAreReplacedRemovedAndSurviveARelaunch) {
  {
    WFBeaconRegionSessionsData sessions;
    sessions.setId("FIRST", "A_1_*");
    // Same region id as the line above: the later session id takes the place of the earlier one,
    // and no second entry appears.
    sessions.setId("SECOND", "A_1_*");
    sessions.setId("OTHER", "B_*_*");
    // Removing an unknown region is allowed and leaves the other entries as they are.
    sessions.removeRegion("never-there");
    // The file maps a region id to a dictionary holding the session id, not to the bare string, so
    // a reader has to go through both levels.
    EXPECT_EQ(readPlist(sessionsPath()), (json{{"A_1_*", {{"REGION_SESSION_ID", "SECOND"}}},
                                               {"B_*_*", {{"REGION_SESSION_ID", "OTHER"}}}}));
  }
  WFBeaconRegionSessionsData sessions;
  EXPECT_EQ(sessions.idWithRegionId("A_1_*"), "SECOND");
  sessions.removeRegion("A_1_*");
  EXPECT_FALSE(sessions.idWithRegionId("A_1_*"));
  // The removal reaches the file at once, and only the named region goes.
  EXPECT_EQ(readPlist(sessionsPath()), (json{{"B_*_*", {{"REGION_SESSION_ID", "OTHER"}}}}));
}

TEST_F(BeaconStoresTest, MalformedSessionFilesStartEmptyOrReadAsMissing) {
  writeBytes(sessionsPath(), "garbage");
  {
    WFBeaconRegionSessionsData sessions;
    // The constructor has replaced the garbage with an empty dictionary, without waiting for a
    // first session id.
    EXPECT_EQ(readPlist(sessionsPath()), json::object());
  }
  // Here the root is fine and the entries are not: "A" lacks the inner dictionary, and "B" has one
  // whose session id is a number. Both must read as missing, not fail.
  writePlist(sessionsPath(), json{{"A", "not a dictionary"}, {"B", {{"REGION_SESSION_ID", 5}}}});
  WFBeaconRegionSessionsData sessions;
  EXPECT_FALSE(sessions.idWithRegionId("A"));
  EXPECT_FALSE(sessions.idWithRegionId("B"));
  // A malformed entry must not block its region id; setting replaces the stray string with a
  // proper entry.
  sessions.setId("NEW", "A");
  EXPECT_EQ(sessions.idWithRegionId("A"), "NEW");
}

// Bytes that hold no dictionary are kept aside before either store writes its file again.
TEST_F(BeaconStoresTest, FilesWithoutADictionaryAreKeptAsideBeforeTheNextWrite) {
  // The two stores need different handling to make them write: the settings store writes on a
  // change, so a section is set, while the sessions store already writes when it is constructed.
  const struct {
    const char* name;
    std::string path;
    std::function<void()> useStore;
  } cases[] = {
      {"settings", settingsPath(), [] { WFBeaconsSettings().setServerConfig(json::object()); }},
      {"sessions", sessionsPath(), [] { WFBeaconRegionSessionsData(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two ways of holding no dictionary: bytes that do not parse, and a valid property list whose
    // root is an array. Both must end up in the copy.
    for (const std::string& bytes :
         {std::string("garbage"), std::string("<plist><array/></plist>")}) {
      // Installed anew in each round, so the count of error lines below belongs to this round
      // alone.
      auto log = RecordingLogger::install();
      writeBytes(c.path, bytes);
      c.useStore();
      EXPECT_EQ(readPlist(c.path).is_object(), true) << "the store wrote a fresh file";
      // The copy sits beside the original with ".corrupt" appended and must match byte for byte,
      // so that nothing of the unreadable content is lost.
      std::ifstream aside(c.path + ".corrupt", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bytes);
      EXPECT_EQ(log->messages(WFLogLevelError, "File ").size(), 1u);
      // Clears the way for the next round, whose copy goes to the same path and must be seen to
      // come from its own bytes.
      std::filesystem::remove(c.path + ".corrupt");
    }
  }
}

// A file that is there but cannot be read (here: a folder in its place) is never written over.
TEST_F(BeaconStoresTest, FilesThatCannotBeReadAreLeftAlone) {
  auto log = RecordingLogger::install();
  // A folder at the file's path exists but cannot be read as a file, which differs from a missing
  // file (write a new one) and from bad content (set it aside, then write).
  std::filesystem::create_directory(settingsPath());
  std::filesystem::create_directory(sessionsPath());
  WFBeaconRegionSessionsData sessions;
  sessions.setId("S", "A");
  WFBeaconsSettings settings;
  settings.setServerConfig(json::object());
  // Both stores go on working from memory although their files are off limits.
  EXPECT_EQ(sessions.idWithRegionId("A"), "S");
  EXPECT_TRUE(settings.serverConfig());
  EXPECT_TRUE(std::filesystem::is_directory(settingsPath()));
  EXPECT_TRUE(std::filesystem::is_directory(sessionsPath()));
  // One warning for each store. The changes made after loading add no further lines.
  EXPECT_EQ(log->messages(WFLogLevelWarn).size(), 2u);
}

TEST_F(BeaconStoresTest, ARegionViewUsesTheRegionId) {
  auto store = std::make_shared<WFBeaconRegionSessionsData>();
  // The lower-case UUID and the identifier "rule id" are there to be ignored: the key is made from
  // the upper-case UUID, the major and "*" for the absent minor.
  auto lower = region(12, std::nullopt, "e2c56db5-dffb-48d2-b060-d0f5a71096e0", "rule id");
  WFBeaconRegionSessionData view(lower, store);
  EXPECT_EQ(view.regionId(), std::string(kUUID) + "_12_*");
  EXPECT_FALSE(view.id());
  view.setId("ID");
  // Asking the store directly shows that the view keeps no id of its own and writes under the
  // computed key.
  EXPECT_EQ(store->idWithRegionId(std::string(kUUID) + "_12_*"), "ID");
  // Major 13 makes another key, so a second view on the same store does not see the id set for
  // major 12.
  EXPECT_EQ(WFBeaconRegionSessionData(region(13), store).id(), std::nullopt);
  view.clear();
  EXPECT_FALSE(view.id());
}

}  // namespace

namespace {

// Refuses whole-file writes while `failWrites` is set.
class RefusingFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Only whole-file writes are intercepted. A refused write returns before the wrapped file system
  // is reached, so the content on disk stays as it was.
  wrenfeather::platform::ErrorPtr writeFileAtomically(
      const std::string& path, const std::vector<std::uint8_t>& bytes) override {
    if (failWrites) return wrenfeather::platform::Error::fromErrno("write " + path, ENOSPC);
    return FileSystemWrapper::writeFileAtomically(path, bytes);
  }
  std::atomic<bool> failWrites{false};
};

// The name becomes part of the test's name, which GoogleTest limits to letters, digits and
// underscores.
struct WriteLogCase {
  const char* name;
  const char* file;
  // Makes the store over `fileSystem` and returns a change that rewrites its file.
  std::function<std::function<void(int)>(std::shared_ptr<wrenfeather::platform::FileSystem>)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const WriteLogCase& c, std::ostream* out) { *out << c.name; }

class StoreWriteLogTest : public BeaconStoresTest,
                          public ::testing::WithParamInterface<WriteLogCase> {};

TEST_P(StoreWriteLogTest, SaysOnceWhenWritingFailsAndOnceWhenItWorksAgain) {
  const auto& c = GetParam();
  // Installed before the store is made, so an error logged during construction would be caught
  // too.
  auto log = RecordingLogger::install();
  auto refusing = std::make_shared<RefusingFileSystem>(fileSystem());
  wrenfeather::platform::FileSystem::setShared(refusing);
  auto change = c.make(refusing);
  // A first change while writes still work shows that a healthy store logs no error, and gives the
  // later failure a working state to depart from.
  change(0);
  const std::string file = c.file;
  // Stops at the opening bracket because what follows is the reason, which the test leaves open.
  const std::string failed = "File " + file + " could not be written (";
  const std::string again = "File " + file + " could be written again";
  EXPECT_TRUE(log->messages(WFLogLevelError).empty());

  refusing->failWrites = true;
  // Two failed changes in a row but one line: the store reports the switch from working to
  // failing, not each failure.
  change(1);
  change(2);
  EXPECT_EQ(log->messages(WFLogLevelError, failed).size(), 1u);
  EXPECT_TRUE(log->messages(WFLogLevelError, again).empty());

  refusing->failWrites = false;
  // The first good write reports the recovery and the second stays silent. The notice is logged at
  // error level like the failure, so a log filtered to errors shows both ends of the outage.
  change(3);
  change(4);
  // The log still holds the lines from the failing phase, so a count of 1 means that recovery
  // added no second failure line.
  EXPECT_EQ(log->messages(WFLogLevelError, failed).size(), 1u);
  EXPECT_EQ(log->messages(WFLogLevelError, again), std::vector<std::string>{again});
  EXPECT_NE(readPlist(documentsFile(file)), json()) << "the file holds the latest change";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreWriteLogTest,
    ::testing::Values(WriteLogCase{"BeaconSettings", kSettingsFile,
                                   [](std::shared_ptr<wrenfeather::platform::FileSystem> fs) {
                                     auto store = std::make_shared<WFBeaconsSettings>(
                                         fs, wrenfeather::platform::Clock::shared());
                                     // The returned function captures the shared pointer and
                                     // thereby keeps the store alive after the factory has
                                     // returned.
                                     return std::function<void(int)>([store](int i) {
                                       // The number makes each section differ from the one before,
                                       // so a change has something new to write.
                                       store->setServerConfig(json{{"change", i}});
                                     });
                                   }},
                      WriteLogCase{"RegionSessions", kSessionsFile,
                                   [](std::shared_ptr<wrenfeather::platform::FileSystem> fs) {
                                     auto store = std::make_shared<WFBeaconRegionSessionsData>(fs);
                                     return std::function<void(int)>([store](int i) {
                                       store->setId("session-" + std::to_string(i), "region");
                                     });
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// One store, made over a file system: a change that rewrites its file, a read that tells whether
// it sees the change, and the file with what the change left in it.
struct StoreWriteCase {
  const char* name;
  const char* file;
  // The pair is the change and the read, in that order. Both capture the same store, so the read
  // looks at the memory the change has just altered.
  std::function<std::pair<std::function<void()>, std::function<bool()>>(
      std::shared_ptr<wrenfeather::platform::FileSystem>)>
      make;
  std::function<bool(const json& file)> fileHoldsTheChange;
};

std::vector<StoreWriteCase> storeWriteCases() {
  using FileSystemPtr = std::shared_ptr<wrenfeather::platform::FileSystem>;
  return {
      {"cool-off stamp under withCurrent", kSettingsFile,
       [](FileSystemPtr fs) {
         auto store =
             std::make_shared<WFBeaconsSettings>(fs, wrenfeather::platform::Clock::shared());
         // Stored before the change under test, so that the read can check that older data stays
         // visible together with the new stamp.
         store->setServerConfig(json{{"cool_off_period", 5}});
         return std::make_pair(
             std::function<void()>([store] {
               // Makes the beacon and both rule ids current for the length of the callback, so the
               // stamp lands under the UUID with "_1_2" and the count under "rule".
               store->withCurrent(beacon(1, 2), std::string("rule"), std::string("rule"), [&] {
                 store->setCoolOffStart(1000.0);
                 // Starts from 0 because the test removes the file beforehand, hence the expected
                 // count of 1 in the file.
                 store->setMessageDisplayCount(store->messageDisplayCount() + 1);
               });
             }),
             std::function<bool()>([store] {
               return store->serverConfigValue("cool_off_period") == json(5) &&
                      store->withBeacon(beacon(1, 2), [&] { return store->coolOffStart(); }) ==
                          1000.0;
             }));
       },
       [](const json& file) {
         // A default is given for the innermost values, so a missing one makes the check answer
         // false instead of throwing.
         return file["WF_COOLDOWN_TIME_KEY"].value(std::string(kUUID) + "_1_2", 0.0) == 1000.0 &&
                file["WF_BEACON_RULES_KEY"]["rule"].value("WF_MESSAGE_DISPLAY_COUNT", 0) == 1;
       }},
      {"server section", kSettingsFile,
       [](FileSystemPtr fs) {
         auto store =
             std::make_shared<WFBeaconsSettings>(fs, wrenfeather::platform::Clock::shared());
         return std::make_pair(std::function<void()>([store] {
                                 store->setServerConfig(json{{"section", 2}});
                               }),
                               std::function<bool()>([store] {
                                 return store->serverConfig() == json{{"section", 2}};
                               }));
       },
       [](const json& file) {
         return file.value("WF_SERVER_CONFIG", json()) == json{{"section", 2}};
       }},
      {"region session", kSessionsFile,
       [](FileSystemPtr fs) {
         auto store = std::make_shared<WFBeaconRegionSessionsData>(fs);
         // An entry from before the held write. The read and the file check both expect it beside
         // the new one, as the file is rewritten whole.
         store->setId("old", "other region");
         return std::make_pair(std::function<void()>([store] { store->setId("new", "region"); }),
                               std::function<bool()>([store] {
                                 return store->idWithRegionId("region") == "new" &&
                                        store->idWithRegionId("other region") == "old";
                               }));
       },
       [](const json& file) {
         return file == json{{"region", {{"REGION_SESSION_ID", "new"}}},
                             {"other region", {{"REGION_SESSION_ID", "old"}}}};
       }},
  };
}

class BeaconStoreWritesTest : public BeaconStoresTest {};

// A change waiting for its file write holds no lock a reader of the store needs: the read returns
// while the write is held mid-way, and sees the change; the file holds it once the change returns.
TEST_F(BeaconStoreWritesTest, ReadersAreNotHeldUpByAWriteInProgress) {
  for (const auto& c : storeWriteCases()) {
    SCOPED_TRACE(c.name);
    // Two cases share the settings file, so what one leaves there must not be loaded by the next.
    std::filesystem::remove(documentsFile(c.file));
    auto files = std::make_shared<HeldWriteFileSystem>(fileSystem());
    // Made before writes are held: the factories store entries of their own, and those writes
    // would otherwise block this thread.
    auto [change, sees] = c.make(files);
    files->hold();
    std::thread writer(change);
    // Waits until the writer is inside the file system. Reading earlier could run before the
    // change and would say nothing about locks.
    ASSERT_TRUE(files->waitUntilHeld());
    EXPECT_TRUE(sees());
    EXPECT_TRUE(files->isHeld()) << "the read waited for the write";
    // The writer can finish only after the release, so joining first would wait for ever.
    files->release();
    writer.join();
    EXPECT_TRUE(c.fileHoldsTheChange(readPlist(documentsFile(c.file))))
        << readPlist(documentsFile(c.file)).dump();
  }
}

}  // namespace
