/*
 * Checks the settings store against real property-list files in the documents folder that the
 * platform fixture supplies, comparing what its getters return with an independent parse of the
 * file. The usual path is to build a store, which loads the file or creates it, change values
 * through setters, then parse the file again or build a second store to stand for a restart. Where
 * the number, failure or timing of writes matters, the test hands the store a wrapping file system
 * that counts, refuses or holds them. A recording logger, installed before each test and removed
 * after it, lets tests count the warnings and errors a step caused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Categories/NSDate+WFUtils.h"
#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "HeldWriteFileSystem.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/PropertyList.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"

using nlohmann::json;
using ::testing::MatchesRegex;

namespace {

// Forwards to a real file system; counts writes and can hide the folder's creation time.
class ObservedFileSystem : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // With failWrites set nothing reaches the disk and the caller gets an ENOSPC error, so the file
  // keeps its previous content while the store's memory moves on.
  wrenfeather::platform::ErrorPtr writeFileAtomically(
      const std::string& path, const std::vector<std::uint8_t>& bytes) override {
    // Counted before the failure check, so a refused write counts as an attempt too. Tests
    // therefore compare the count just before and just after a step rather than use the total.
    ++writes;
    if (failWrites) return wrenfeather::platform::Error::fromErrno("write " + path, ENOSPC);
    return FileSystemWrapper::writeFileAtomically(path, bytes);
  }
  // The store shares this object with the test, so flipping the flag changes what a live store
  // sees at its next call.
  std::optional<double> creationTime(const std::string& path) const override {
    if (hideCreationTime) return std::nullopt;
    return FileSystemWrapper::creationTime(path);
  }

  // Atomic because a store used from several threads can reach this object from any of them while
  // the test's own thread reads the count or flips a switch.
  std::atomic<int> writes{0};
  std::atomic<bool> hideCreationTime{false};
  std::atomic<bool> failWrites{false};
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so a comparison
// with expected bytes fails instead of throwing.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when a test writes several files to the same path in turn: without it, a
// shorter content would keep the tail of the longer one before it.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The text's own length decides how much is copied, and a char such as \xff becomes the byte 0xff.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The fixture builds no store itself: a store reads its file in the constructor, and many tests
// must first put a particular file in place or choose a file system.
class WFSettingsTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    logger_ = RecordingLogger::install();
  }
  // The logger is registered with the shared log rather than owned by the test, so it is taken out
  // here, before the base fixture tears down what it set up.
  void TearDown() override {
    WFLog::sharedInstance()->removeLogger(logger_);
    PlatformFixture::TearDown();
  }

  std::string settingsPath() const { return documentsPath() + "/WFLibSettings.plist"; }

  // What a new process would see: the file as libplist reads it.
  json fileContent() const {
    // EXPECT is used because a fatal assertion cannot appear in a function that returns a value.
    // When nothing could be parsed the test is marked failed and an empty object comes back, so
    // the caller's lookups still work.
    auto parsed = wrenfeather::platform::parsePropertyList(readBytes(settingsPath()));
    EXPECT_TRUE(parsed && parsed->is_object()) << "settings file is not a dictionary";
    return parsed.value_or(json::object());
  }

  std::shared_ptr<RecordingLogger> logger_;
};

// Turns an absent text into JSON null, so that getters of different return types can be compared
// with the same `absent` field.
json orNull(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// One row per typed property: what it reads as while absent, and a value that must survive a
// write and a reload by a fresh store in its stored property-list type.
struct TypedCase {
  const char* name;
  const char* key;
  json absent;  // what the getter yields without the key (null = nothing)
  json value;
  // The type the value must have after the file is parsed, checked apart from its equality.
  json::value_t storedType;
  json wrongType;  // stored under the key by hand: the getter must yield `absent`
  std::function<json(WFSettings&)> get;
  std::function<void(WFSettings&, const json&)> set;
  // Null for the numbers and the flag; the reload test then skips the removal step.
  std::function<void(WFSettings&)> clear;  // the setter given nothing, where it takes nothing
};

// Builds the table for the reload test. The helper lambdas take getter and setter as member
// function pointers and cover the properties that share a shape; the rest are spelled out because
// their conversion to and from JSON differs. A row added here is picked up by the test without
// further changes.
std::vector<TypedCase> typedCases() {
  // The value contains the property's name, for example value-of-phash, which tells a failing row
  // apart in the output. The wrong type is a number, which must read as nothing rather than as the
  // text 17.
  auto text = [](auto getter, auto setter, const char* name, const char* key) {
    return TypedCase{name,
                     key,
                     json(),
                     json(std::string("value-of-") + name),
                     json::value_t::string,
                     json(17),
                     [getter](WFSettings& s) { return orNull((s.*getter)()); },
                     [setter](WFSettings& s, const json& v) { (s.*setter)(v.get<std::string>()); },
                     [setter](WFSettings& s) { (s.*setter)(std::nullopt); }};
  };
  // The fraction .25 is exact in binary, so the value can be compared for plain equality after its
  // trip through the file. The wrong type is a text that looks like a number: it must read as 0.0,
  // not be converted to 12.5.
  auto real = [](auto getter, auto setter, const char* name, const char* key) {
    return TypedCase{name,
                     key,
                     json(0.0),
                     json(1700000123.25),
                     json::value_t::number_float,
                     json("12.5"),
                     [getter](WFSettings& s) { return json((s.*getter)()); },
                     [setter](WFSettings& s, const json& v) { (s.*setter)(v.get<double>()); },
                     nullptr};
  };
  // 4200000000 is above 2147483647, the largest 32-bit signed value, so narrowing to int anywhere
  // between setter, file and getter would change it.
  auto integer = [](auto getter, auto setter, const char* name, const char* key) {
    return TypedCase{name,
                     key,
                     json(0),
                     json(4200000000L),
                     json::value_t::number_integer,
                     json("7"),
                     [getter](WFSettings& s) { return json((s.*getter)()); },
                     [setter](WFSettings& s, const json& v) { (s.*setter)(v.get<long>()); },
                     nullptr};
  };
  // A zero byte would end a C string, and 0xfe and 0xff never occur in UTF-8, so a token handled
  // as text on its way would not come back equal.
  const std::vector<std::uint8_t> token = {0x00, 0x01, 0xfe, 0xff};
  return {
      text(&WFSettings::appKey, &WFSettings::setAppKey, "appKey", "WFAppKey"),
      text(&WFSettings::prevTrackingId, &WFSettings::setPrevTrackingId, "prevTrackingId",
           "WFPrevTrackingID"),
      text(&WFSettings::phash, &WFSettings::setPhash, "phash", "WFPhash"),
      text(&WFSettings::containerName, &WFSettings::setContainerName, "containerName",
           "WF_CONTAINER_NAME_KEY"),
      text(&WFSettings::containerVersion, &WFSettings::setContainerVersion, "containerVersion",
           "WF_CONTAINER_VERSION_KEY"),
      text(&WFSettings::containerWfSdkVersion, &WFSettings::setContainerWfSdkVersion,
           "containerWfSdkVersion", "WF_CONTAINER_WF_SDK_VERSION_KEY"),
      {"deviceToken", "WFDeviceTokenData", json(), json::binary(token), json::value_t::binary,
       json("0001feff"),
       [](WFSettings& s) {
         // Wrapped as binary on purpose: a plain json made from a byte vector is an array of
         // numbers and would not equal the binary value in the row.
         auto t = s.deviceToken();
         return t ? json::binary(*t) : json();
       },
       [](WFSettings& s, const json& v) { s.setDeviceToken(v.get_binary()); },
       [](WFSettings& s) { s.setDeviceToken(std::nullopt); }},
      {"forceGeoConfigUpdate", "WFForceGeoConfigUpdate", json(false), json(true),
       json::value_t::boolean, json("YES"),
       [](WFSettings& s) { return json(s.forceGeoConfigUpdate()); },
       [](WFSettings& s, const json& v) { s.setForceGeoConfigUpdate(v.get<bool>()); }, nullptr},
      integer(&WFSettings::sessionCount, &WFSettings::setSessionCount, "sessionCount",
              "WFSessionCount"),
      integer(&WFSettings::totalSessionLength, &WFSettings::setTotalSessionLength,
              "totalSessionLength", "WFTotalSessionLength"),
      real(&WFSettings::lastPermissionInterstitial, &WFSettings::setLastPermissionInterstitial,
           "lastPermissionInterstitial", "WFLastPermissionTime"),
      real(&WFSettings::significantDistance, &WFSettings::setSignificantDistance,
           "significantDistance", "WFSignificantDistance"),
      real(&WFSettings::significantTime, &WFSettings::setSignificantTime, "significantTime",
           "WFSignificantTime"),
      real(&WFSettings::geoRegionStateChangeTime, &WFSettings::setGeoRegionStateChangeTime,
           "geoRegionStateChangeTime", "WFGeoRegionStateChangeTime"),
      real(&WFSettings::fetchGeoRegionTimestamp, &WFSettings::setFetchGeoRegionTimestamp,
           "fetchGeoRegionTimestamp", "WFFetchGeoRegionTimestamp"),
      {"oldLocation", "WFOldLocation", json(), json{{"Latitude", 51.5}, {"Longitude", -0.125}},
       json::value_t::object, json("51.5,-0.125"),
       [](WFSettings& s) { return s.oldLocation().value_or(json()); },
       [](WFSettings& s, const json& v) { s.setOldLocation(v); },
       [](WFSettings& s) { s.setOldLocation(std::nullopt); }},
      // 66 is what reading yields; it must never reach the file by reading.
      {"desiredHorizontalAccuracy", "desired_horizontal_accuracy", json(66), json(10.5),
       json::value_t::number_float, json("high"),
       [](WFSettings& s) { return s.desiredHorizontalAccuracy(); },
       [](WFSettings& s, const json& v) { s.setDesiredHorizontalAccuracy(v); },
       [](WFSettings& s) { s.setDesiredHorizontalAccuracy(json()); }},
  };
}

// The rows share one settings file, so each ends by removing its key. Within a row the order is
// default, set, reload, clear, wrong type, and each step starts from what the one before left in
// the file.
TEST_F(WFSettingsTest, TypedPropertiesReadDefaultsAndSurviveAReload) {
  for (const auto& c : typedCases()) {
    SCOPED_TRACE(c.name);
    {
      // Construction creates the file when there is none, which is why it can be parsed below
      // before anything has been set.
      WFSettings settings;
      EXPECT_EQ(c.get(settings), c.absent);
      EXPECT_FALSE(fileContent().contains(c.key)) << "reading stored a value";
      c.set(settings, c.value);
    }
    // Built after the first store has been destroyed, so the value has to come from the file and
    // not from that store's memory.
    WFSettings reloaded;
    EXPECT_EQ(c.get(reloaded), c.value);
    json stored = fileContent();
    ASSERT_TRUE(stored.contains(c.key));
    // Equality alone would let a wrong type through, since the JSON library holds 3 and 3.0 to be
    // equal.
    EXPECT_EQ(stored.at(c.key).type(), c.storedType);

    if (c.clear) {
      c.clear(reloaded);
      EXPECT_EQ(c.get(reloaded), c.absent);
      EXPECT_FALSE(fileContent().contains(c.key));
    }
    // The generic setter goes around the typed one, which could not be given a value of the wrong
    // type.
    reloaded.setSettingsValue(c.wrongType, c.key);
    EXPECT_EQ(c.get(reloaded), c.absent) << "a value of another type must read as the default";
    reloaded.setSettingsValue(std::nullopt, c.key);
  }
}

// For each derived value: the first read makes it, later reads repeat it although the clock has
// moved, the file holds it, and a second store reads the same one back.
TEST_F(WFSettingsTest, DerivedValuesAreMadeOnceStoredAndReloaded) {
  // Taken when the store is about to read it: where the file system keeps no birth time, the
  // folder's date moves with every file written into it.
  auto folderCreated = [this] {
    // If the date cannot be read, the pattern becomes a word that no timestamp matches, so the row
    // fails with a readable message.
    auto created = fileSystem()->creationTime(documentsPath());
    return created ? wf_unixTimestampInMillisecondsAsString(*created) : "unreadable";
  };
  struct Case {
    const char* name;
    const char* key;
    std::function<std::optional<std::string>(WFSettings&)> get;
    // A function rather than a text, so that the expected value is worked out inside the loop and
    // not when the table is built.
    std::function<std::string()> pattern;
  };
  const std::vector<Case> cases = {
      {"trackingId", "WFTrackingID", [](WFSettings& s) { return s.trackingId(); },
       [] { return "^@WF@[0-9A-F]{28}$"; }},
      {"deviceId", "WFDeviceId", [](WFSettings& s) { return s.deviceId(); },
       [] { return "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"; }},
      {"libInstallTime", "WFLibInstallTime", [](WFSettings& s) { return s.libInstallTime(); },
       [] { return "^" + wf_unixTimestampInMillisecondsAsString(1'650'000'000.5) + "$"; }},
      {"appCleanInstallTime", "WFAppCleanInstallTime",
       [](WFSettings& s) { return s.appCleanInstallTime(); },
       [&] { return "^" + folderCreated() + "$"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row because the row before moved the clock on by ten seconds, and the
    // install time is expected to be exactly this instant.
    clock()->setNow(1'650'000'000.5);
    std::string first;
    {
      WFSettings settings;
      // Taken after construction, which may have written the file, and before the getter runs, so
      // both see the folder in the same state.
      std::string pattern = c.pattern();
      auto made = c.get(settings);
      ASSERT_TRUE(made);
      first = *made;
      EXPECT_THAT(first, MatchesRegex(pattern));
      // A value worked out anew from the clock would now differ by ten seconds, so equality shows
      // that the first one was kept.
      clock()->advance(10);
      EXPECT_EQ(c.get(settings), first);
      EXPECT_EQ(fileContent().value(c.key, ""), first);
    }
    WFSettings reloaded;
    EXPECT_EQ(c.get(reloaded), first);
  }
  WFSettings settings;
  EXPECT_NE(settings.trackingId(), settings.deviceId());
}

// A failed read of the date must be neither stored nor remembered, or the same store could not
// give the right answer once the date can be read.
TEST_F(WFSettingsTest, CleanInstallTimeIsRetriedWhileTheFolderDateIsUnreadable) {
  auto files = std::make_shared<ObservedFileSystem>(wrenfeather::platform::FileSystem::shared());
  files->hideCreationTime = true;
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  EXPECT_EQ(settings.appCleanInstallTime(), std::nullopt);
  EXPECT_FALSE(fileContent().contains("WFAppCleanInstallTime"));

  files->hideCreationTime = false;
  // Read ahead of the getter, because the getter stores its result in this folder and that write
  // can move the date.
  auto created = files->creationTime(documentsPath());
  ASSERT_TRUE(created);
  EXPECT_EQ(settings.appCleanInstallTime(), wf_unixTimestampInMillisecondsAsString(*created));
}

// A missing file is a normal first start, not an error. The empty dictionary is on disk as soon as
// the constructor returns, and other tests rely on that when they parse the file early.
TEST_F(WFSettingsTest, FreshInstallWritesAnEmptyDictionary) {
  WFSettings settings;
  EXPECT_EQ(settings.settingsFilePath(), settingsPath());
  EXPECT_EQ(fileContent(), json::object());
  EXPECT_TRUE(logger_->messages(WFLogLevelError).empty());
}

// Files found at load: which survive as they are and which are kept aside as ".corrupt".
TEST_F(WFSettingsTest, LoadsAnyDictionaryAndKeepsUnusableFilesAside) {
  auto binaryDictionary = [] {
    // The dictionary takes ownership of each node set into it, so the single plist_free at the end
    // releases the values as well.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "WFAppKey", plist_new_string("binary-key"));
    plist_dict_set_item(dict, "WFSessionCount", plist_new_uint(7));
    char* bin = nullptr;
    uint32_t length = 0;
    // libplist allocates this buffer. It is copied into the vector first and then released with
    // the library's own function.
    plist_to_bin(dict, &bin, &length);
    std::vector<std::uint8_t> bytes(bin, bin + length);
    plist_to_bin_free(bin);
    plist_free(dict);
    return bytes;
  };
  // Leaves the plist element open. The XML rows close it themselves, except the truncated one,
  // which breaks off in the middle of a tag.
  const std::string xmlHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool usable;
    // Has a meaning for usable rows alone. Those rows must also hold a session count of 7, which
    // the loop checks with a fixed number.
    std::optional<std::string> appKey = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"xml dictionary",
       bytesOf(xmlHead +
               "<dict><key>WFAppKey</key><string>xml-key</string><key>WFSessionCount</key>"
               "<integer>7</integer></dict></plist>"),
       true, "xml-key"},
      {"binary dictionary", binaryDictionary(), true, "binary-key"},
      {"array root", bytesOf(xmlHead + "<array><string>a</string></array></plist>"), false},
      {"string root", bytesOf(xmlHead + "<string>WFAppKey</string></plist>"), false},
      {"truncated xml", bytesOf(xmlHead + "<dict><key>WFAppKey</key><str"), false},
      {"not a plist", bytesOf("\x01\x02 garbage \xff"), false},
      {"empty file", {}, false},
  };
  const std::string corruptPath = settingsPath() + ".corrupt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each row, since both outcomes are judged by it: a usable file must leave the
    // older copy alone, and an unusable one must replace it.
    writeBytes(corruptPath, bytesOf("an older corrupt copy"));
    writeBytes(settingsPath(), c.bytes);
    // The logger keeps its lines across rows, so the check is on how many were added.
    size_t errorsBefore = logger_->messages(WFLogLevelError).size();

    WFSettings settings;
    if (c.usable) {
      EXPECT_EQ(settings.appKey(), c.appKey);
      EXPECT_EQ(settings.sessionCount(), 7);
      EXPECT_EQ(readBytes(settingsPath()), c.bytes) << "a usable file is not rewritten at load";
      EXPECT_EQ(readBytes(corruptPath), bytesOf("an older corrupt copy"));
      EXPECT_EQ(logger_->messages(WFLogLevelError).size(), errorsBefore);
    } else {
      EXPECT_EQ(settings.appKey(), std::nullopt);
      // The bad file has been moved away and an empty dictionary written in its place, so the
      // settings path parses again at once.
      EXPECT_EQ(fileContent(), json::object());
      EXPECT_EQ(readBytes(corruptPath), c.bytes) << "the unusable bytes must be kept";
      EXPECT_EQ(logger_->messages(WFLogLevelError).size(), errorsBefore + 1);
    }
  }
}

// Unusable bytes that cannot be moved aside are the only copy: they are not written over.
TEST_F(WFSettingsTest, UnusableFileThatCannotBeKeptAsideIsLeftAsItIs) {
  // A directory with something in it stands at the target path, and a file cannot be renamed over
  // a directory. Unlike a permission fault, this also works when the test runs as root.
  std::filesystem::create_directories(settingsPath() + ".corrupt/occupied");
  writeBytes(settingsPath(), bytesOf("not a property list"));
  {
    WFSettings settings;
    settings.setPhash(std::string("in memory only"));
    EXPECT_EQ(settings.phash(), "in memory only");
  }
  // Checked after the store is gone, so that a write made on destruction would show up too.
  EXPECT_EQ(readBytes(settingsPath()), bytesOf("not a property list"));
  // One line covers the load; the setter's change, which is kept from the file, adds no second
  // one.
  const auto errors = logger_->messages(WFLogLevelError, "Settings file");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("could not be kept"), std::string::npos) << errors[0];
}

// A binary file can hold reals the XML writer refuses; loading it must not stop every later write.
TEST_F(WFSettingsTest, EntriesWithoutPropertyListFormAreDroppedAtLoadAndLaterWritesLast) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "WFAppKey", plist_new_string("kept-key"));
  // A bad value directly under its key: the entry goes and the getter falls back to its default of
  // 0.0.
  plist_dict_set_item(dict, "WFSignificantDistance",
                      plist_new_real(std::numeric_limits<double>::quiet_NaN()));
  // One bad member spoils the whole entry. Latitude is a valid 51.5, but the location is dropped
  // as a unit and not kept with half its coordinates.
  plist_t location = plist_new_dict();
  plist_dict_set_item(location, "Latitude", plist_new_real(51.5));
  plist_dict_set_item(location, "Longitude",
                      plist_new_real(std::numeric_limits<double>::infinity()));
  // Ownership of the nested dictionary passes to the outer one here, so it must not be freed
  // separately.
  plist_dict_set_item(dict, "WFOldLocation", location);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bin, &length);
  writeBytes(settingsPath(), std::vector<std::uint8_t>(bin, bin + length));
  plist_to_bin_free(bin);
  plist_free(dict);

  {
    WFSettings settings;
    EXPECT_EQ(settings.appKey(), "kept-key");
    EXPECT_EQ(settings.significantDistance(), 0.0);
    EXPECT_EQ(settings.oldLocation(), std::nullopt);
    // One warning for each dropped top-level entry: the distance and the location.
    EXPECT_EQ(logger_->messages(WFLogLevelWarn).size(), 2u);
    EXPECT_EQ(fileContent(), json({{"WFAppKey", "kept-key"}})) << "the file is rewritten once";
    // This write succeeds only if the refused reals have left memory as well, because a write
    // carries the whole dictionary.
    settings.setPhash(std::string("later"));
  }
  WFSettings reloaded;
  EXPECT_EQ(reloaded.phash(), "later");
  EXPECT_EQ(reloaded.appKey(), "kept-key");
}

TEST_F(WFSettingsTest, WrittenFileIsAnXMLPropertyListThatPlistutilReads) {
  {
    WFSettings settings;
    settings.trackingId();
    // Covers characters that XML must escape and a two-byte UTF-8 character. The reloaded store
    // must return the unescaped text.
    settings.setAppKey("key & <escaped> \"text\" \xC3\xA9");
    settings.setDeviceToken(std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef});
    settings.setForceGeoConfigUpdate(true);
    // A negative count shows that the sign survives, which an unsigned integer on the way to the
    // file would lose.
    settings.setSessionCount(-3);
    settings.setSignificantDistance(250.75);
    settings.setOldLocation(json{{"Latitude", 51.5}, {"Longitude", -0.125}});
  }
  auto bytes = readBytes(settingsPath());
  // Fatal because the next line builds a string from the first five bytes, which must exist.
  ASSERT_GE(bytes.size(), 5u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "<?xml");

  // libplist's own converter must accept the file; its binary output must hold the same values.
  const std::string binaryPath = documentsPath() + "/converted.bplist";
  const std::string command =
      "plistutil -i '" + settingsPath() + "' -o '" + binaryPath + "' -f bin >/dev/null 2>&1";
  // Needs plistutil on the PATH; a missing tool gives a non-zero status and fails the test here,
  // before its output is read.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto converted = wrenfeather::platform::parsePropertyList(readBytes(binaryPath));
  ASSERT_TRUE(converted);
  // Both sides go through the same parser, one from the converted binary form and one from the
  // XML, so a difference comes from the XML the store wrote or from its conversion.
  EXPECT_EQ(*converted, fileContent());

  WFSettings reloaded;
  EXPECT_EQ(reloaded.appKey(), "key & <escaped> \"text\" \xC3\xA9");
  EXPECT_EQ(reloaded.deviceToken(), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(reloaded.sessionCount(), -3);
}

// A refused value must leave the old one in memory and in the file, log one warning, and not get
// in the way of later writes.
TEST_F(WFSettingsTest, ValuesWithoutPropertyListFormAreRefusedAndLaterWritesWork) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  json tooDeep = 1;
  // Wraps the number in one array more than the limit: with a limit of 3 the loop runs four times
  // and gives [[[[1]]]].
  for (int level = 0; level < wrenfeather::platform::kPropertyListMaxDepth + 1; ++level) {
    tooDeep = json::array({std::move(tooDeep)});
  }
  // The NUL rows pass the length 9 explicitly. Without it the string would stop at the NUL, and
  // the first would become the valid text "track", which need not be refused.
  const std::vector<std::pair<const char*, json>> refused = {
      {"null", json()},
      {"null inside a dictionary", json{{"Latitude", nullptr}}},
      {"null inside an array", json::array({1, nullptr})},
      {"NaN", json(nan)},
      {"infinity", json(-inf)},
      {"NaN deep inside", json{{"a", json::array({json{{"b", nan}}})}}},
      {"nested too deeply", tooDeep},
      // The file would hold the text cut at the NUL, and differ from memory after a restart.
      {"NUL inside a text", json(std::string("track\0ing", 9))},
      {"NUL inside a key", json{{std::string("La\0titude", 9), 1.5}}},
  };
  WFSettings settings;
  settings.setSettingsValue(json("kept"), "WFCustom");
  for (const auto& [name, value] : refused) {
    SCOPED_TRACE(name);
    size_t warningsBefore = logger_->messages(WFLogLevelWarn).size();
    settings.setSettingsValue(value, "WFCustom");
    EXPECT_EQ(settings.getSettingsValueForKey("WFCustom"), json("kept"));
    EXPECT_EQ(fileContent().value("WFCustom", ""), "kept");
    // Exactly one warning per refusal, counted from before the call because earlier rows have
    // logged theirs.
    EXPECT_EQ(logger_->messages(WFLogLevelWarn).size(), warningsBefore + 1);
  }
  settings.setPhash("after");
  EXPECT_EQ(fileContent().value("WFPhash", ""), "after");
}

TEST_F(WFSettingsTest, GenericAccessKeepsDefaultsOutOfTheStore) {
  WFSettings settings;
  EXPECT_EQ(settings.getSettingsValueForKey("WFMissing"), std::nullopt);
  // The default is handed back to this caller alone; the check below shows that it did not become
  // a stored value.
  EXPECT_EQ(settings.getSettingsValueForKey("WFMissing", json(5)), json(5));
  EXPECT_FALSE(fileContent().contains("WFMissing"));

  settings.setSettingsValue(json{{"nested", json::array({1, "two"})}}, "WFCustom");
  WFSettings reloaded;
  // The default of 5 is passed although the key exists, to show that a stored value wins over it.
  EXPECT_EQ(reloaded.getSettingsValueForKey("WFCustom", json(5)),
            (json{{"nested", json::array({1, "two"})}}));
  EXPECT_EQ(json::parse(reloaded.description()), fileContent());
}

// Without a folder there is no path and no creation date, but getters and setters keep working and
// the tracking ID stays the same within this store.
TEST_F(WFSettingsTest, WithoutDocumentsFolderWorksFromMemory) {
  auto files = std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::nullopt);
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  EXPECT_EQ(settings.settingsFilePath(), std::nullopt);
  std::string id = settings.trackingId();
  settings.setAppKey("memory-key");
  EXPECT_EQ(settings.trackingId(), id);
  EXPECT_EQ(settings.appKey(), "memory-key");
  EXPECT_EQ(settings.appCleanInstallTime(), std::nullopt);
  // Nothing at all is logged: having no folder is a supported way to run, not a failed read or
  // write.
  EXPECT_TRUE(logger_->lines().empty());
}

TEST_F(WFSettingsTest, ConcurrentFirstReadsOfTheTrackingIdShareOneId) {
  auto files = std::make_shared<ObservedFileSystem>(wrenfeather::platform::FileSystem::shared());
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  // Loading writes the new empty file, so the baseline is taken after construction.
  int writesAfterLoad = files->writes;

  constexpr int kThreads = 16;
  // Holds the threads until all 16 have arrived, so that their first reads overlap as far as
  // possible.
  std::latch start(kThreads);
  // Sized before the threads start. Each thread assigns its own element, so the vector needs no
  // lock.
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = settings.trackingId();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : seen) EXPECT_EQ(id, seen[0]);
  // One write for 16 readers: the ID is made and stored by one of them, and the others find it in
  // memory.
  EXPECT_EQ(files->writes - writesAfterLoad, 1);
  EXPECT_EQ(fileContent().value("WFTrackingID", ""), seen[0]);
}

TEST_F(WFSettingsTest, TimeZoneTextFollowsTheDeviceWithItsSignRule) {
  // Seconds become minutes rounded toward zero, and the plus sign appears for a positive number of
  // minutes only. So 59 gives 0 and prints as -0, 60 gives +1, -61 gives -1, and 19800 / 60 gives
  // +330.
  const std::vector<std::pair<long, std::string>> cases = {
      {0, "-0"},       {30, "-0"},     {59, "-0"},       {-30, "-0"}, {60, "+1"},  {3600, "+60"},
      {19800, "+330"}, {-1800, "-30"}, {-18000, "-300"}, {-59, "-0"}, {-61, "-1"}, {50400, "+840"},
  };
  WFSettings settings;
  for (const auto& [seconds, text] : cases) {
    // The offset changes under a living store, so the text has to follow the device at each call
    // and cannot be remembered from the first.
    device()->setTimeZoneOffsetSeconds(seconds);
    EXPECT_EQ(settings.timezoneOffSetFromGMT(), text) << seconds << " seconds";
  }
}

TEST_F(WFSettingsTest, LibraryVersionNamesARegisteredWrapper) {
  struct Case {
    std::optional<std::string> name, version;
    std::string expected;
  };
  // The name decides: a version without a name is ignored, while a name without a version prints
  // (null) in its place.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "2.0.1"},
      {"Bridge", "3.4", "2.0.1-Bridge-3.4"},
      {std::nullopt, "3.4", "2.0.1"},
      {"Bridge", std::nullopt, "2.0.1-Bridge-(null)"},
  };
  WFSettings settings;
  for (const auto& c : cases) {
    // Name and version are both set in each row, nothing included, because the store still holds
    // those of the row before.
    settings.setContainerName(c.name);
    settings.setContainerVersion(c.version);
    EXPECT_EQ(settings.libraryVersion(), c.expected);
  }
  // The expected texts above repeat this number, so a new library version has to be changed there
  // as well.
  EXPECT_EQ(std::string(kWFLibraryVersion), "2.0.1");
}

TEST_F(WFSettingsTest, SessionIdLivesInMemoryUntilReset) {
  WFSettings settings;
  std::string first = settings.sessionId();
  EXPECT_THAT(first,
              MatchesRegex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  EXPECT_EQ(settings.sessionId(), first);

  // Clearing does not leave the ID empty: the next read makes a new one.
  settings.setSessionId(std::nullopt);
  std::string second = settings.sessionId();
  EXPECT_NE(second, first);
  EXPECT_EQ(settings.sessionId(), second);

  settings.setSessionId("chosen");
  EXPECT_EQ(settings.sessionId(), "chosen");
  // Searches the whole file text, keys and values, so the ID would be found under whatever key it
  // was stored.
  EXPECT_EQ(fileContent().dump().find(second), std::string::npos);
  EXPECT_NE(WFSettings().sessionId(), "chosen");
}

TEST_F(WFSettingsTest, DeviceFactsAndTheAccuracyKey) {
  WFSettings settings;
  EXPECT_EQ(settings.deviceModel(), device()->machine());
  // The same literal is the key used in the file, so a changed name would leave values already
  // stored unread.
  EXPECT_EQ(WFSettings::desiredHorizontalAccuracyKey(), "desired_horizontal_accuracy");
}

// The file already equals memory: a change that changes nothing is not written again, unless
// the last write failed (then the file may lag behind memory and the write must happen).
TEST_F(WFSettingsTest, ChangesThatChangeNothingAreNotRewrittenWhileTheFileIsCurrent) {
  auto files = std::make_shared<ObservedFileSystem>(wrenfeather::platform::FileSystem::shared());
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  settings.setPhash(std::string("same"));
  settings.setSessionCount(3);
  settings.setSettingsValue(json{{"a", json::array({1, 2.5, "x"})}}, "WFCustom");
  // The rows run in this order on one store, and the last depends on the one before it, which sets
  // the text it removes. A real 3.0 over an integer 3 counts as a change because the stored type
  // differs, even though the two compare equal as JSON.
  const struct {
    const char* name;
    std::function<void()> change;
    int writes;
  } cases[] = {
      {"equal text", [&] { settings.setPhash(std::string("same")); }, 0},
      {"equal integer", [&] { settings.setSessionCount(3); }, 0},
      {"equal nested value",
       [&] {
         settings.setSettingsValue(json{{"a", json::array({1, 2.5, "x"})}}, "WFCustom");
       },
       0},
      {"absent key removed", [&] { settings.setPrevTrackingId(std::nullopt); }, 0},
      {"same number as a real", [&] { settings.setSettingsValue(json(3.0), "WFSessionCount"); }, 1},
      {"different text", [&] { settings.setPhash(std::string("other")); }, 1},
      {"present key removed", [&] { settings.setPhash(std::nullopt); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = files->writes;
    c.change();
    EXPECT_EQ(files->writes - before, c.writes);
  }

  // After a failed write the file may be behind memory: the same changes are written again.
  for (const auto& change :
       std::vector<std::function<void()>>{[&] { settings.setSessionCount(3); },
                                          [&] { settings.setPrevTrackingId(std::nullopt); }}) {
    files->failWrites = true;
    // The write count makes this text new in each round. The store therefore tries to write it and
    // fails, which leaves the file behind memory.
    settings.setPhash("while failing " + std::to_string(files->writes));
    files->failWrites = false;
    const int before = files->writes;
    change();
    EXPECT_EQ(files->writes - before, 1);
  }
  // The text set during the failure was never set again. It reached the file with the next
  // successful write, since each write carries the whole dictionary.
  EXPECT_EQ(fileContent().value("WFPhash", ""), settings.phash());
  const int before = files->writes;
  settings.setPhash(settings.phash());
  EXPECT_EQ(files->writes, before) << "current again after the successful write";
}

// Writers on many threads: every change lands, and the file ends equal to memory.
TEST_F(WFSettingsTest, ConcurrentWritersLeaveTheFileEqualToMemory) {
  WFSettings settings;
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread counts up to 40 under a key of its own, WFWriter0 to WFWriter7, so its last
      // value is known whatever the interleaving.
      for (int i = 1; i <= kWrites; ++i) {
        settings.setSettingsValue(json(i), "WFWriter" + std::to_string(t));
        // Reading and setting are two separate steps, so a real increment could lose updates.
        // Adding 0 mixes reads and writes of a shared key while its final value stays certain.
        settings.setSessionCount(settings.sessionCount() + 0);
        (void)settings.description();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const json file = fileContent();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(file.value("WFWriter" + std::to_string(t), 0), kWrites);
  }
  EXPECT_EQ(json::parse(settings.description()), file);
}

// A setter waiting for its file write holds no lock a reader needs: while the write is held
// mid-way, every kind of read returns at once, and sees the new value.
TEST_F(WFSettingsTest, ReadersAreNotHeldUpByAWriteInProgress) {
  auto files = std::make_shared<HeldWriteFileSystem>(wrenfeather::platform::FileSystem::shared());
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  // Set before the hold, so that its write completes and the key is in place for the reads below.
  settings.setAppKey("key");
  files->hold();
  std::thread writer([&] { settings.setPhash(std::string("new")); });
  // Returns once the writer is inside the file write; reading sooner could come before the change
  // and prove nothing.
  ASSERT_TRUE(files->waitUntilHeld());

  const struct {
    const char* name;
    std::function<bool()> read;
  } reads[] = {
      {"the changed value", [&] { return settings.phash() == "new"; }},
      {"another value", [&] { return settings.appKey() == "key"; }},
      {"a generic read", [&] { return settings.getSettingsValueForKey("WFPhash") == json("new"); }},
      {"several reads under the lock",
       [&] { return settings.withLock([&] { return settings.phash() && settings.appKey(); }); }},
      {"the description", [&] { return json::parse(settings.description()).contains("WFPhash"); }},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.read());
    // The write is still held when the read has come back, so the read cannot have waited for it
    // to finish.
    EXPECT_TRUE(files->isHeld()) << "the read waited for the write";
  }
  // Has to come before the join: the writer cannot return from its setter while its write is held.
  files->release();
  writer.join();
  EXPECT_EQ(fileContent().value("WFPhash", ""), "new");
}

// A writer whose state is overtaken while an earlier write is in progress: the file ends with the
// newest state, no write ever goes back to an older one, and writes never overlap.
TEST_F(WFSettingsTest, RacingWritersLeaveTheNewestStateInTheFile) {
  auto files = std::make_shared<HeldWriteFileSystem>(wrenfeather::platform::FileSystem::shared());
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  files->hold();
  std::thread first([&] { settings.setSessionCount(1); });
  ASSERT_TRUE(files->waitUntilHeld());
  // Each later writer has changed memory before the next starts; its write waits meanwhile.
  std::thread second([&] {
    // Makes the two changes one step for other threads. The setters run inside a body that already
    // holds the lock, so the lock must admit its own holder again.
    settings.withLock([&] {
      settings.setPhash(std::string("second"));
      settings.setSessionCount(2);
    });
  });
  while (settings.sessionCount() != 2) std::this_thread::yield();
  // Started after the second writer's count is visible in memory, which fixes the order of the
  // changes as 1, 2, 3 while the first write is still held.
  std::thread third([&] { settings.setSessionCount(3); });
  while (settings.sessionCount() != 3) std::this_thread::yield();
  files->release();
  first.join();
  second.join();
  third.join();

  EXPECT_FALSE(files->overlapped());
  long last = 0;
  for (const auto& bytes : files->written()) {
    auto written = wrenfeather::platform::parsePropertyList(bytes);
    ASSERT_TRUE(written && written->is_object());
    // A dictionary without the count, such as the empty one of a fresh start, reads as 0 and so
    // fits the starting value of `last`.
    const long count = written->value("WFSessionCount", 0L);
    // Skipping a state is allowed, going back is not: counts of 1, 3 or 1, 2, 3 or 1, 3, 3 pass,
    // while 1, 3, 2 fails.
    EXPECT_GE(count, last) << "an older state was written after a newer one";
    last = count;
  }
  EXPECT_EQ(last, 3);
  const json file = fileContent();
  EXPECT_EQ(file.value("WFSessionCount", 0), 3);
  // The third writer set only the count, so finding the second writer's text shows that the newest
  // write did not lose an earlier change.
  EXPECT_EQ(file.value("WFPhash", ""), "second");
  EXPECT_EQ(json::parse(settings.description()), file);
}

// What a body run under the lock changes, values made on first read included, reaches the file
// by the time withLock returns, in one write.
TEST_F(WFSettingsTest, ChangesMadeUnderTheLockAreWrittenWhenItIsReleased) {
  auto files = std::make_shared<ObservedFileSystem>(wrenfeather::platform::FileSystem::shared());
  WFSettings settings(files, wrenfeather::platform::Device::current(),
                      wrenfeather::platform::Clock::shared());
  const int before = files->writes;
  // Makes three changes, the last by reading an ID that does not exist yet. withLock passes the
  // body's result through, so the ID can be compared with the file.
  const std::string id = settings.withLock([&] {
    settings.setPhash(std::string("under the lock"));
    settings.setSessionCount(4);
    return settings.trackingId();
  });
  // Three changes, one write: writing is put off until the lock is released instead of following
  // each setter.
  EXPECT_EQ(files->writes - before, 1);
  const json file = fileContent();
  EXPECT_EQ(file.value("WFPhash", ""), "under the lock");
  EXPECT_EQ(file.value("WFSessionCount", 0), 4);
  EXPECT_EQ(file.value("WFTrackingID", ""), id);
}

}  // namespace
