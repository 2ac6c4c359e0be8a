#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/NSString+WFPercentDecoding.h"
#include "Core/Settings/WFSettings.h"
#include "Modules/Notification/WFMessageContent.h"
#include "Modules/Notification/WFNotificationHelper.h"
#include "Platform/Application.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"

namespace {

using json = nlohmann::json;
constexpr const char* kAppKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kDefaultSound = wrenfeather::platform::kLocalNotificationDefaultSoundName;

TEST(PercentDecodingTest, DecodesEscapesAndRefusesBrokenText) {
  struct Row {
    const char* input;
    std::optional<std::string> decoded;
  };
  const Row rows[] = {
      {"Hello%20World", "Hello World"},
      {"a+b", "a+b"},
      {"%e2%82%AC", "\xe2\x82\xac"},
      {"%41%42x%43", "ABxC"},
      {"ends%2E", "ends."},
      {"", ""},
      {"%%41", std::nullopt},
      {"50%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%C3", std::nullopt},  // a lone UTF-8 lead byte
      {"%FF", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(wf_stringByRemovingPercentEncoding(row.input), row.decoded);
  }
  const std::string text = "{\"sound\":\"chime\", \"x\":\"a&b=c/€\"}";
  EXPECT_EQ(wf_stringByRemovingPercentEncoding(wf_percentEncodeURIComponent(text)), text);
  EXPECT_EQ(wf_stringByRemovingPercentEncoding(wf_percentEncodeForm(text)), text);
}

class MessageContentTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    log_ = RecordingLogger::install();
    settings_ = std::make_shared<WFSettings>();
    settings_->setAppKey(kAppKey);
    helper_ = std::make_shared<WFNotificationHelper>(app());
  }

  // The temporary stream closes at the end of the statement, so the one-byte file is on disk
  // before the helper looks for it.
  void addResource(const std::string& file) { std::ofstream(resourcesPath() + "/" + file) << "x"; }

  static json answer(json message) { return {{"message", std::move(message)}}; }
  // Keys in extra replace defaults of the same name: {"phash", 12} keeps the app key and the text
  // but turns the phash into a number.
  static json message(json extra = json::object()) {
    json m = {{"appkey", kAppKey}, {"pushtext", "Hello%20World"}, {"phash", "ph1"}};
    m.update(extra);
    return m;
  }
  // The messagecontent field carries JSON as percent-encoded text, not as a nested object, so the
  // value is dumped first and encoded after.
  static std::string encoded(const json& value) {
    return wf_percentEncodeURIComponent(value.dump());
  }

  std::shared_ptr<WFMessageContent> read(const json& response) {
    return WFMessageContent::initContentWithResponse(response, settings_, helper_);
  }

  std::shared_ptr<RecordingLogger> log_;
  std::shared_ptr<WFSettings> settings_;
  std::shared_ptr<WFNotificationHelper> helper_;
};

TEST_F(MessageContentTest, AnswersWithoutAMessageForThisProjectGiveNoContent) {
  struct Row {
    const char* name;
    json response;
    // Whether the narrower parse line is expected before the general one. It belongs to answers
    // that yield no message at all, not to a message with the wrong shape or key.
    bool parseLine;
  };
  // The app key is compared exactly, letter case included, and must be text. A message that fails
  // this is dropped with the general line alone.
  const Row rows[] = {
      {"no message", json::object(), true},
      {"answer not an object", json::array({1}), true},
      {"message not an object", answer("text"), false},
      {"no appkey", answer({{"pushtext", "x"}}), false},
      {"appkey not text", answer({{"appkey", 5}}), false},
      {"other key", answer(message({{"appkey", "ffffffffffffffffffffffffffffffff"}})), false},
      {"key in other case", answer(message({{"appkey", "0123456789ABCDEF0123456789ABCDEF"}})),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(row.response), nullptr);
    EXPECT_EQ(log_->messages(WFLogLevelDebug, "Could not parse the message data: ").size(),
              row.parseLine ? 1u : 0u);
    EXPECT_TRUE(log_->has(WFLogLevelDebug, "No message template found in JSON payload"));
    log_ = RecordingLogger::install();
  }

  // Without a key in the settings even the usual message is refused, so a missing key does not
  // match everything.
  settings_->setAppKey(std::nullopt);
  EXPECT_EQ(read(answer(message())), nullptr);
}

TEST_F(MessageContentTest, ReadsTextPhashSoundAndMetadata) {
  addResource("chime.caf");
  const auto content =
      read(answer(message({{"messagecontent", encoded({{"sound", "chime"}, {"deal", 7}})}})));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->pushText(), "Hello World");
  EXPECT_EQ(content->phash(), "ph1");
  // The sound comes back as a file name with its extension, while the metadata below keeps the
  // bare name that was sent.
  EXPECT_EQ(content->sound(), "chime.caf");
  EXPECT_EQ(content->metadata(), (json{{"sound", "chime"}, {"deal", 7}}));
  EXPECT_TRUE(log_->messages(WFLogLevelError).empty());

  // Text stays as it comes apart from escapes; broken escapes and a non-text phash give none.
  const auto odd = read(answer(message({{"pushtext", "a+b%"}, {"phash", 12}})));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->pushText(), std::nullopt);
  EXPECT_EQ(odd->phash(), std::nullopt);
  EXPECT_EQ(read(answer(message({{"pushtext", "a+b"}})))->pushText(), "a+b");
}

TEST_F(MessageContentTest, MetadataThatCannotBeReadStaysEmpty) {
  struct Row {
    const char* name;
    json messageContent;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"array",
       encoded(json::array({1, 2})),
       {"Couldn't parse metadata JSON into dictionary object"}},
      // Read twice: once for the sound, once for the metadata.
      {"invalid JSON",
       "%7Bnot",
       {"Error converting JSON string to dictionary: ",
        "Error converting JSON string to dictionary: "}},
      {"undecodable", "%7B%", {"Couldn't remove percent encoding on metadata"}},
      {"null", nullptr, {}},
      {"empty", "", {}},
      {"not text", json{{"sound", "chime"}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_ = RecordingLogger::install();
    const auto content = read(answer(message({{"messagecontent", row.messageContent}})));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->metadata(), json::object());
    EXPECT_EQ(content->sound(), kDefaultSound);
    const auto errors = log_->messages(WFLogLevelError);
    ASSERT_EQ(errors.size(), row.errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].rfind(row.errors[i], 0), 0u) << errors[i];
    }
  }
}

TEST_F(MessageContentTest, SoundPrefersWavThenCafThenTheDefault) {
  // Takes any JSON value, so a number or null can stand where the sound name belongs.
  const auto data = [](const json& sound) {
    return json{{"messagecontent", wf_percentEncodeURIComponent(json{{"sound", sound}}.dump())}};
  };
  addResource("both.wav");
  addResource("both.caf");
  addResource("caf.caf");
  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data("both")), "both.wav");
  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data("caf")), "caf.caf");
  EXPECT_TRUE(log_->messages(WFLogLevelError).empty());

  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data("missing")), kDefaultSound);
  EXPECT_TRUE(log_->has(WFLogLevelError,
                        "Notification sound with filename \"missing\" in app bundle. Using "
                        "default sound instead."));
  for (const json& quiet : {json(5), json(nullptr)}) {
    EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data(quiet)), kDefaultSound);
  }
  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(json::object()), kDefaultSound);
  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(json("x")), kDefaultSound);
  // Still the one line logged for "missing": a sound that is not text, or data without any, falls
  // back to the default silently.
  EXPECT_EQ(log_->messages(WFLogLevelError).size(), 1u);
}

TEST_F(MessageContentTest, ASoundNameNeverReachesTheFileSystemAsAPath) {
  // A file the names below would reach if they were taken as paths.
  addResource("both.wav");
  std::ofstream(scratchPath() + "/outside.wav") << "x";
  const std::vector<std::string> names = {
      "../Scratch/outside", "sub/both", "..\\both", "..", ".", std::string("both\0x", 6), ""};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    log_ = RecordingLogger::install();
    const json data = {
        {"messagecontent", wf_percentEncodeURIComponent(json{{"sound", name}}.dump())}};
    EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data), kDefaultSound);
    EXPECT_EQ(log_->messages(WFLogLevelError, "Notification sound with filename ").size(), 1u);
  }
}

// Answers as the fixture's bundle does and keeps every name it is asked for, so the helper's own
// guard is seen even for names the bundle would refuse by itself.
class RecordingBundle final : public wrenfeather::platform::Bundle {
 public:
  explicit RecordingBundle(std::shared_ptr<wrenfeather::platform::Bundle> inner)
      : inner_(std::move(inner)) {}
  std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const override {
    return inner_->objectForInfoDictionaryKey(key);
  }
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(name);
    return inner_->pathForResource(name, type);
  }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::shared_ptr<wrenfeather::platform::Bundle> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

TEST_F(MessageContentTest, NamesThatAreNoResourceNameAreNeverLookedUp) {
  addResource("both.wav");
  auto recording = std::make_shared<RecordingBundle>(bundle());
  wrenfeather::platform::Bundle::setMain(recording);
  const auto data = [](const std::string& name) {
    return json{{"messagecontent", wf_percentEncodeURIComponent(json{{"sound", name}}.dump())}};
  };
  const std::vector<std::string> refused = {
      "", ".", "..", "/", "\\", std::string("\0", 1), "a/b", "a\\b", std::string("a\0b", 3)};
  for (const auto& name : refused) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data(name)), kDefaultSound);
  }
  EXPECT_TRUE(recording->asked().empty()) << testing::PrintToString(recording->asked());

  // A plain name is looked up.
  EXPECT_EQ(helper_->getNotificationSoundFromMessageData(data("both")), "both.wav");
  EXPECT_EQ(recording->asked(), std::vector<std::string>{"both"});
  wrenfeather::platform::Bundle::setMain(bundle());
}

TEST_F(MessageContentTest, DisplayIsScheduledOnTheMainQueueWithThePhashWinning) {
  helper_->displayLocalNotification("Hi", std::string("ph9"), std::string("chime.wav"),
                                    json{{"p", "fromMetadata"}, {"deal", 1}});
  helper_->displayLocalNotification("Plain", std::nullopt, std::nullopt,
                                    json{{"p", "fromMetadata"}});
  helper_->displayLocalNotification("Bare", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(app()->scheduledLocalNotifications().empty());
  pump();

  const auto scheduled = app()->scheduledLocalNotifications();
  ASSERT_EQ(scheduled.size(), 3u);
  EXPECT_EQ(scheduled[0].alertBody, "Hi");
  EXPECT_EQ(scheduled[0].soundName, "chime.wav");
  EXPECT_EQ(scheduled[0].fireDate, clock()->now());
  EXPECT_EQ(scheduled[0].timeZone, wrenfeather::platform::kLocalNotificationDefaultTimeZone);
  EXPECT_EQ(scheduled[0].userInfo, (json{{"p", "ph9"}, {"deal", 1}}));
  EXPECT_EQ(scheduled[1].userInfo, (json{{"p", "fromMetadata"}}));
  EXPECT_EQ(scheduled[1].soundName, std::nullopt);
  EXPECT_EQ(scheduled[2].userInfo, json::object());
  EXPECT_EQ(app()->offMainThreadCallCount(), 0u);
}

}  // namespace
