#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Core/Settings/WFPropertyListFile.h"
#include "HeldWriteFileSystem.h"
#include "Platform/FileSystem.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/PropertyList.h"
#include "PlatformFixture.h"
#include "PowerCutFileSystem.h"
#include "RecordingLogger.h"
#include "TempDir.h"

namespace {

using nlohmann::json;
using File = wrenfeather::PropertyListFile;

constexpr const char* kName = "Store.plist";

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> plistOf(const json& value) {
  return *wrenfeather::platform::writeXMLPropertyList(value);
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Fails chosen operations of a real file system, as a full disk or a read-only folder would.
class FaultyFileSystem final : public wrenfeather::platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  wrenfeather::platform::ErrorPtr writeFileAtomically(
      const std::string& path, const std::vector<std::uint8_t>& bytes) override {
    ++writes;
    if (failWrites) return wrenfeather::platform::Error::fromErrno("write " + path, ENOSPC);
    return FileSystemWrapper::writeFileAtomically(path, bytes);
  }
  wrenfeather::platform::ErrorPtr moveFile(const std::string& from,
                                           const std::string& to) override {
    if (failMoves) return wrenfeather::platform::Error::fromErrno("rename " + from, EROFS);
    return FileSystemWrapper::moveFile(from, to);
  }
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failMoves{false};
  std::atomic<int> writes{0};
};

class PropertyListFileTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    log_ = RecordingLogger::install();
    faulty_ = std::make_shared<FaultyFileSystem>(fileSystem());
  }
  std::string path() const { return documentsFile(kName); }

  std::shared_ptr<RecordingLogger> log_;
  std::shared_ptr<FaultyFileSystem> faulty_;
};

// What is on disk before the load, and what the load must make of it.
struct LoadCase {
  const char* name;
  File::Root root;
  bool replace;  // replaceUnusableAtLoad
  std::function<void(const std::string& path)> place;
  bool failMoves;
  File::Outcome outcome;
  std::optional<json> value;               // what the load gives
  std::optional<json> fileAfter;           // what the file then holds (nullopt: no file)
  bool keptAside;                          // the original bytes are in "<name>.corrupt"
  bool writable;                           // later writes reach the file
  std::vector<std::string> errorPrefixes;  // the ERROR lines, by their start
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::uint8_t> kGarbage = bytesOf("not a property list \x01\x02");

std::vector<LoadCase> loadCases() {
  const auto put = [](std::vector<std::uint8_t> bytes) {
    return [bytes](const std::string& path) { writeBytes(path, bytes); };
  };
  const json dict = {{"a", 1}, {"b", "two"}};
  const json list = json::array({1, "two"});
  const std::string moved = std::string("File ") + kName + " is not a readable property list; kept";
  const std::string unkept =
      std::string("File ") + kName + " is not a readable property list and could not be kept (";
  return {
      {"MissingStaysMissing",
       File::Root::Dictionary,
       false,
       [](const std::string&) {},
       false,
       File::Outcome::Missing,
       std::nullopt,
       std::nullopt,
       false,
       true,
       {}},
      {"MissingIsReplacedWhenAsked",
       File::Root::Dictionary,
       true,
       [](const std::string&) {},
       false,
       File::Outcome::Missing,
       std::nullopt,
       json::object(),
       false,
       true,
       {}},
      {"ADictionaryIsRead",
       File::Root::Dictionary,
       false,
       put(plistOf(dict)),
       false,
       File::Outcome::Read,
       dict,
       dict,
       false,
       true,
       {}},
      {"AnArrayIsRead",
       File::Root::Array,
       true,
       put(plistOf(list)),
       false,
       File::Outcome::Read,
       list,
       list,
       false,
       true,
       {}},
      {"GarbageIsKeptAside",
       File::Root::Dictionary,
       false,
       put(kGarbage),
       false,
       File::Outcome::Corrupt,
       std::nullopt,
       std::nullopt,
       true,
       true,
       {moved}},
      {"GarbageIsKeptAsideThenReplacedWhenAsked",
       File::Root::Dictionary,
       true,
       put(kGarbage),
       false,
       File::Outcome::Corrupt,
       std::nullopt,
       json::object(),
       true,
       true,
       {moved}},
      {"AnEmptyFileIsKeptAside",
       File::Root::Array,
       false,
       put({}),
       false,
       File::Outcome::Corrupt,
       std::nullopt,
       std::nullopt,
       true,
       true,
       {moved}},
      {"AnArrayWhereADictionaryBelongsIsKeptAside",
       File::Root::Dictionary,
       true,
       put(plistOf(list)),
       false,
       File::Outcome::Corrupt,
       std::nullopt,
       json::object(),
       true,
       true,
       {moved}},
      {"ADictionaryWhereAnArrayBelongsIsKeptAside",
       File::Root::Array,
       true,
       put(plistOf(dict)),
       false,
       File::Outcome::Corrupt,
       std::nullopt,
       json::array(),
       true,
       true,
       {moved}},
      {"GarbageThatCannotBeMovedIsNeverWritten",
       File::Root::Dictionary,
       true,
       put(kGarbage),
       true,
       File::Outcome::Corrupt,
       std::nullopt,
       std::nullopt,
       false,
       false,
       {unkept}},
  };
}

class PropertyListFileLoadTest : public PropertyListFileTest,
                                 public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PropertyListFileLoadTest, LoadsOrKeepsTheFile) {
  const auto& c = GetParam();
  c.place(path());
  const auto before = readBytes(path());
  faulty_->failMoves = c.failMoves;
  File file(faulty_, kName, {c.root, c.replace});
  const auto loaded = file.load();

  EXPECT_EQ(loaded.outcome, c.outcome);
  EXPECT_EQ(loaded.value, c.value);
  if (c.fileAfter) {
    ASSERT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(wrenfeather::platform::parsePropertyList(readBytes(path())), c.fileAfter);
  } else if (!c.failMoves) {
    EXPECT_FALSE(std::filesystem::exists(path()));
  }
  EXPECT_EQ(std::filesystem::exists(path() + ".corrupt"), c.keptAside);
  if (c.keptAside) {
    EXPECT_EQ(readBytes(path() + ".corrupt"), before) << "the bytes are kept as they were";
  }
  std::vector<std::string> errors = log_->messages(WFLogLevelError);
  ASSERT_EQ(errors.size(), c.errorPrefixes.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].rfind(c.errorPrefixes[i], 0), 0u) << errors[i];
  }

  EXPECT_EQ(file.writable(), c.writable);
  const auto written =
      file.write(c.root == File::Root::Dictionary ? json{{"later", true}} : json::array({"later"}));
  if (c.writable) {
    EXPECT_EQ(written, File::Written::Written);
  } else {
    EXPECT_EQ(written, File::Written::Skipped);
    EXPECT_EQ(readBytes(path()), before) << "a file that could not be kept is never written over";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PropertyListFileLoadTest, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder where the file belongs cannot be read: it is left alone and never written over.
TEST_F(PropertyListFileTest, AFileThatCannotBeReadIsLeftAsItIs) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    std::filesystem::create_directory(path());
    writeBytes(path() + "/inside", bytesOf("kept"));
    File file(faulty_, kName, {File::Root::Dictionary, replace});
    EXPECT_EQ(file.load().outcome, File::Outcome::Unreadable);
    EXPECT_FALSE(file.writable());
    EXPECT_EQ(file.write(json::object()), File::Written::Skipped);
    EXPECT_EQ(faulty_->writes.load(), 0);
    EXPECT_EQ(readBytes(path() + "/inside"), bytesOf("kept"));
    EXPECT_FALSE(std::filesystem::exists(path() + ".corrupt"));
    EXPECT_EQ(log_->messages(WFLogLevelWarn, std::string(kName) + " could not be read (").size(),
              1u);
    std::filesystem::remove_all(path());
    log_->clear();
  }
}

// Without a documents folder there is no file: loads find nothing and writes are skipped, but a
// value is still checked for a property-list form.
TEST_F(PropertyListFileTest, WithoutADocumentsFolderNothingIsWritten) {
  auto noFolder = std::make_shared<wrenfeather::platform::LinuxFileSystem>(std::nullopt);
  for (const auto& fileSystem :
       std::vector<std::shared_ptr<wrenfeather::platform::FileSystem>>{noFolder, nullptr}) {
    File file(fileSystem, kName, {File::Root::Dictionary, true});
    EXPECT_FALSE(file.path());
    EXPECT_EQ(file.load().outcome, File::Outcome::Missing);
    EXPECT_EQ(file.write(json{{"a", 1}}), File::Written::Skipped);
    EXPECT_TRUE(file.encode(json{{"a", 1}}));
    EXPECT_FALSE(file.encode(json{{"a", nullptr}}));
  }
}

// Failing writes keep the old file; the log says once when writing starts failing and once when
// it works again.
TEST_F(PropertyListFileTest, FailingWritesAreLoggedWhenTheyStartAndWhenTheyStop) {
  File file(faulty_, kName, {File::Root::Dictionary, false});
  file.load();
  const std::string failed = std::string("File ") + kName + " could not be written (";
  const std::string again = std::string("File ") + kName + " could be written again";
  ASSERT_EQ(file.write(json{{"n", 0}}), File::Written::Written);

  faulty_->failWrites = true;
  EXPECT_EQ(file.write(json{{"n", 1}}), File::Written::Failed);
  EXPECT_EQ(file.write(json{{"n", 2}}), File::Written::Failed);
  EXPECT_TRUE(file.failing());
  EXPECT_EQ(wrenfeather::platform::parsePropertyList(readBytes(path())), (json{{"n", 0}}));
  EXPECT_EQ(log_->messages(WFLogLevelError, failed).size(), 1u);
  EXPECT_TRUE(log_->messages(WFLogLevelError, again).empty());

  faulty_->failWrites = false;
  EXPECT_EQ(file.write(json{{"n", 3}}), File::Written::Written);
  EXPECT_EQ(file.write(json{{"n", 4}}), File::Written::Written);
  EXPECT_FALSE(file.failing());
  EXPECT_EQ(log_->messages(WFLogLevelError, failed).size(), 1u);
  EXPECT_EQ(log_->messages(WFLogLevelError, again), std::vector<std::string>{again});
  EXPECT_EQ(wrenfeather::platform::parsePropertyList(readBytes(path())), (json{{"n", 4}}));
  EXPECT_EQ(file.write(json{{"n", nullptr}}), File::Written::NoPlistForm);
  EXPECT_EQ(wrenfeather::platform::parsePropertyList(readBytes(path())), (json{{"n", 4}}));
}

// Whatever step of a write the power goes at, the next load finds the old value or the new one,
// and the killed writer's temporary file is gone.
TEST_F(PropertyListFileTest, EveryPowerCutLeavesTheOldOrTheNewValueAndNoTemporary) {
  using Step = wrenfeather::platform::LinuxFileSystem::WriteStep;
  const struct {
    Step step;
    bool durable;
  } cuts[] = {{Step::CreatedTemporary, false},
              {Step::WroteTemporary, false},
              {Step::SyncedTemporary, false},
              {Step::Renamed, false},
              {Step::SyncedFolder, true}};
  auto files = std::make_shared<PowerCutFileSystem>(documentsPath());
  for (const auto& cut : cuts) {
    SCOPED_TRACE(static_cast<int>(cut.step));
    {
      File file(files, kName, {File::Root::Array, false});
      file.load();
      ASSERT_EQ(file.write(json::array({"old"})), File::Written::Written);
      files->cutAfter(cut.step);
      // The cut write reports its failure, also when the cut came after its last step.
      EXPECT_EQ(file.write(json::array({"new"})), File::Written::Failed);
    }
    files->powerCut();
    File restarted(std::make_shared<wrenfeather::platform::LinuxFileSystem>(documentsPath()), kName,
                   {File::Root::Array, false});
    const auto loaded = restarted.load();
    ASSERT_EQ(loaded.outcome, File::Outcome::Read);
    if (cut.durable) {
      EXPECT_EQ(loaded.value, json::array({"new"}));
    } else {
      EXPECT_TRUE(loaded.value == json::array({"old"}) || loaded.value == json::array({"new"}))
          << loaded.value->dump();
    }
    EXPECT_EQ(folderEntries(documentsPath()), std::vector<std::string>{kName});
  }
}

// The cleaner leaves out what no property list holds, wherever it sits, and keeps the rest.
TEST(PropertyListFormTest, LeavesOutWhatNoPropertyListHolds) {
  json deep = json::array();
  for (int i = 0; i < wrenfeather::platform::kPropertyListMaxDepth + 5; ++i) deep = json{deep};
  const struct {
    const char* name;
    json value;
    std::optional<json> form;
  } cases[] = {
      {"null", nullptr, std::nullopt},
      {"NaN", json(std::nan("")), std::nullopt},
      {"text", "a", json("a")},
      {"nested nulls and infinities",
       json{{"a", nullptr},
            {"b", json::array({1, nullptr, HUGE_VAL})},
            {"c", {{"d", -HUGE_VAL}, {"e", 2}}}},
       json{{"b", json::array({1})}, {"c", {{"e", 2}}}}},
      {"too deep", json{{"keep", 1}, {"deep", deep}}, json{{"keep", 1}, {"deep", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = wrenfeather::propertyListForm(c.value);
    if (std::string(c.name) == "too deep") {
      ASSERT_TRUE(form);
      EXPECT_EQ((*form)["keep"], 1);
      EXPECT_TRUE(wrenfeather::platform::writeXMLPropertyList(*form)) << "writable again";
      continue;
    }
    EXPECT_EQ(form, c.form);
  }
}

}  // namespace

namespace {

class PropertyListFileWritesTest : public PropertyListFileTest {};

// States staged while a write is in progress wait as one: the newest replaces older ones, so
// the next write is of the newest and no older state follows it; a flush that finds its state
// already written by another returns once that write is done.
TEST_F(PropertyListFileWritesTest, StatesStagedDuringAWriteAreWrittenNewestOnly) {
  auto held = std::make_shared<HeldWriteFileSystem>(fileSystem());
  File file(held, kName, {File::Root::Dictionary, false});
  file.load();
  const auto stageValue = [&](int n) { return file.stage(*file.encode(json{{"n", n}})); };

  held->hold();
  stageValue(1);
  std::thread first([&] { file.flush(); });
  ASSERT_TRUE(held->waitUntilHeld());
  stageValue(2);
  const std::uint64_t newest = stageValue(3);
  EXPECT_FALSE(file.holds(newest));
  std::thread second([&] { file.flush(); });
  held->release();
  first.join();
  second.join();
  file.flush();  // nothing left

  std::vector<json> written;
  for (const auto& bytes : held->written()) {
    written.push_back(wrenfeather::platform::parsePropertyList(bytes).value_or(json()));
  }
  EXPECT_EQ(written, (std::vector<json>{{{"n", 1}}, {{"n", 3}}}));
  EXPECT_TRUE(file.holds(newest));
  EXPECT_EQ(wrenfeather::platform::parsePropertyList(readBytes(path())), (json{{"n", 3}}));
}

}  // namespace
