// JSON text to value and back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Categories/NSDictionary+WFJSON.h"
#include "Core/WFError.h"
#include "LogCapture.h"
#include "PlatformFixture.h"

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// `levels` arrays, one inside the other, around `inner`.
std::string nestedArrays(std::size_t levels, const std::string& inner = "") {
  // Brackets open and close in equal numbers, so the text is balanced at any depth: 2 levels
  // around "7" give "[[7]]", and 0 levels give `inner` alone.
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The same as a value, built without recursion (copying a deep value would recurse).
json nestedValue(std::size_t levels) {
  // One array exists before the loop, which therefore counts from 1: `levels` of 3 wraps twice and
  // gives [[[]]]. A `levels` of 0 still gives one array.
  json value = json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    json outer = json::array();
    // Moving hands over the inner storage, so a step costs the same at any depth. `value` is then
    // assigned again before its next use.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Gives each test its own log capture, installed after the base fixture is set up, so a test can
// count error lines from zero.
class JSONHelpersTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    log = LogCapture::install();
  }
  std::shared_ptr<LogCapture> log;
};

TEST_F(JSONHelpersTest, ParsesObjectsAndArraysAndReportsEverythingElse) {
  struct Case {
    std::optional<std::string> text;
    std::optional<json> value;
    const char* domain;  // nullptr: no error
    long code;
  };
  const Case cases[] = {
      {R"({"a":{"b":[1,"x",null,true]}})", json{{"a", {{"b", {1, "x", nullptr, true}}}}}, nullptr,
       0},
      {"[1,2]", json{1, 2}, nullptr, 0},
      {" [] ", json::array(), nullptr, 0},
      {std::nullopt, std::nullopt, WFErrorDomainNetwork, 0},
      {"", std::nullopt, WFErrorDomainNetwork, 0},
      {"not json", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
      {R"({"a":1)", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
      {"42", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
      {R"("text")", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
      {"null", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
      {"[\"\xff\"]", std::nullopt, wrenfeather::platform::kCocoaErrorDomain, 3840},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(nothing)"));
    wrenfeather::platform::ErrorPtr error;
    EXPECT_EQ(wf_dictionaryWithJSON(c.text, &error), c.value);
    if (c.domain == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, c.domain);
      EXPECT_EQ(error->code, c.code);
    }
    EXPECT_EQ(wf_dictionaryWithJSON(c.text, nullptr), c.value);  // no out-parameter: no crash
  }
  EXPECT_THAT(log->messagesAt(WFLogLevelError), IsEmpty());

  wrenfeather::platform::ErrorPtr empty;
  wf_dictionaryWithJSON(std::string(), &empty);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->description, "Cannot parse JSON object from nil or empty string");
}

// The one-argument form has no way to report failure to its caller, so an error line is the only
// sign that tells a failed parse from a real "{}".
TEST_F(JSONHelpersTest, WithoutErrorParameterFailuresLogOnceAndGiveAnEmptyObject) {
  struct Case {
    std::optional<std::string> text;
    json value;
    int errorLines;
  };
  const Case cases[] = {
      {"", json::object(), 1},  {std::nullopt, json::object(), 1},     {"{oops", json::object(), 1},
      {"[1,2]", json{1, 2}, 0}, {R"({"k":"v"})", json{{"k", "v"}}, 0},
  };
  // The capture keeps lines from earlier rows, so the expected count is a running total: 1, 2, 3,
  // then 3 and 3 for the rows that parse.
  std::size_t expectedLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(nothing)"));
    EXPECT_EQ(wf_dictionaryWithJSON(c.text), c.value);
    expectedLines += c.errorLines;
    EXPECT_EQ(log->messagesAt(WFLogLevelError).size(), expectedLines);
  }
  // The first line comes from the empty text and the last from "{oops", because the two rows after
  // it log nothing. For the latter just the prefix is fixed, leaving the parser's own wording
  // free.
  const auto errors = log->messagesAt(WFLogLevelError);
  EXPECT_EQ(errors.front(),
            "Error converting JSON string to dictionary: Cannot parse JSON object from nil or "
            "empty string");
  EXPECT_THAT(errors.back(), StartsWith("Error converting JSON string to dictionary: "));
}

// A value that cannot be written gives an empty string and exactly one error line; a value that
// can be written logs nothing.
TEST_F(JSONHelpersTest, AsJSONWritesCompactTextOrLogsWhyItCannot) {
  struct Case {
    const char* name;
    json value;
    std::string text;
    std::string errorPrefix;  // "" when nothing is logged
  };
  // Keys come out sorted, since nlohmann's default object is an ordered map: "b" is given first
  // but "a" is written first. The last row has a valid shape and fails later, while being written,
  // so its message differs: 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot finish.
  const Case cases[] = {
      {"object", json{{"b", {1, 2.5, "x y"}}, {"a", nullptr}}, R"({"a":null,"b":[1,2.5,"x y"]})",
       ""},
      {"array", json{json::object(), true}, R"([{},true])", ""},
      {"empty object", json::object(), "{}", ""},
      {"text at the top", json("text"), "", "The dictionary is not a valid JSON object!"},
      {"number at the top", json(3), "", "The dictionary is not a valid JSON object!"},
      {"NaN inside", json{{"n", std::numeric_limits<double>::quiet_NaN()}}, "",
       "The dictionary is not a valid JSON object!"},
      {"infinity inside", json{1, std::numeric_limits<double>::infinity()}, "",
       "The dictionary is not a valid JSON object!"},
      {"bytes inside", json{{"b", json::binary({1, 2})}}, "",
       "The dictionary is not a valid JSON object!"},
      {"text not UTF-8", json{{"s", "\xc3\x28"}}, "",
       "Error converting dictionary to JSON string: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines from earlier rows stay in the capture, so each row is judged by how many it adds.
    const std::size_t before = log->messagesAt(WFLogLevelError).size();
    EXPECT_EQ(wf_asJSON(c.value), c.text);
    const auto errors = log->messagesAt(WFLogLevelError);
    if (c.errorPrefix.empty()) {
      EXPECT_EQ(errors.size(), before);
    } else {
      ASSERT_EQ(errors.size(), before + 1);
      EXPECT_THAT(errors.back(), StartsWith(c.errorPrefix));
    }
  }
}

TEST_F(JSONHelpersTest, NestingPastTheLimitIsAParseErrorWhereverItStarts) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  std::string deepObject;
  for (int i = 0; i < 513; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(513, '}');
  const Case cases[] = {
      {"512 arrays", nestedArrays(512, "7"), true},
      {"513 arrays", nestedArrays(513), false},
      {"513 objects", deepObject, false},
      {"deep inside a configuration", R"({"configs":{"x":)" + nestedArrays(100'000) + "}}", false},
      {"deep inside a tag answer", R"({"value":)" + nestedArrays(100'000) + "}", false},
      {"deep and unterminated", std::string(1'000'000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrenfeather::platform::ErrorPtr error;
    const std::optional<json> value = wf_dictionaryWithJSON(c.text, &error);
    EXPECT_EQ(value.has_value(), c.parses);
    if (c.parses) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, wrenfeather::platform::kCocoaErrorDomain);
      EXPECT_EQ(error->code, wrenfeather::platform::kPropertyListReadCorruptError);
    }
  }
  wrenfeather::platform::ErrorPtr error;
  wf_dictionaryWithJSON(nestedArrays(513), &error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->description, "JSON text is nested deeper than 512 levels");

  // The form that logs takes the same failure path.
  EXPECT_EQ(wf_dictionaryWithJSON(nestedArrays(100'000)), json::object());
  EXPECT_THAT(log->messagesAt(WFLogLevelError),
              ElementsAre("Error converting JSON string to dictionary: JSON text is nested deeper "
                          "than 512 levels"));
}

// Answers of many small objects (an inbox state, a geofence list) build the same value as a
// plain parse, and the limit still holds at the end of a long answer and inside its objects.
TEST_F(JSONHelpersTest, LongAnswersParseAsAPlainParseDoes) {
  std::string objects = "[";
  for (int i = 0; i < 20'000; ++i) {
    if (i > 0) objects += ',';
    objects += R"({"id":)" + std::to_string(i) + R"(,"n":[1,{"a":"b"}]})";
  }
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"20,000 objects", objects + "]", true},
      {"20,000 objects, then 512 levels", objects + "," + nestedArrays(511) + "]", true},
      {"20,000 objects, then 513 levels", objects + "," + nestedArrays(512) + "]", false},
      {"20,000 objects inside an object", R"({"ids":)" + objects + "]}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrenfeather::platform::ErrorPtr error;
    const std::optional<json> value = wf_dictionaryWithJSON(c.text, &error);
    ASSERT_EQ(value.has_value(), c.parses);
    if (c.parses) {
      EXPECT_EQ(*value, json::parse(c.text));
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->description, "JSON text is nested deeper than 512 levels");
    }
  }
}

// Invalid text reports the parser's own message, the first fault in the text, whether it comes
// before or after a level past the limit.
TEST_F(JSONHelpersTest, TheFirstFaultInTheTextIsTheOneReported) {
  struct Case {
    const char* name;
    std::string text;
    std::string description;  // empty: the plain parser's message
  };
  const Case cases[] = {
      {"broken", R"({"a":tru})", ""},
      {"broken, then too deep", R"([{"a":tru},)" + nestedArrays(600) + "]", ""},
      {"too deep, then broken", "[" + nestedArrays(600) + R"(,{"a":tru}])",
       "JSON text is nested deeper than 512 levels"},
      {"trailing text", "[1] x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.description;
    if (expected.empty()) {
      try {
        const json ignored = json::parse(c.text);
      } catch (const json::parse_error& e) {
        expected = e.what();
      }
    }
    wrenfeather::platform::ErrorPtr error;
    EXPECT_FALSE(wf_dictionaryWithJSON(c.text, &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, wrenfeather::platform::kCocoaErrorDomain);
    EXPECT_EQ(error->code, wrenfeather::platform::kPropertyListReadCorruptError);
    EXPECT_EQ(error->description, expected);
  }
}

// The depth check for host values: the same boundary as parsing and encoding, in bounded stack.
TEST_F(JSONHelpersTest, DepthCheckOfHostValues) {
  struct Case {
    const char* name;
    json value;
    bool within;
  };
  json deepInObject = json::object();
  deepInObject["x"] = nestedValue(512);  // levels 2..513
  std::vector<Case> cases;
  cases.push_back({"a number", json(7), true});
  cases.push_back({"512 levels", nestedValue(512), true});
  cases.push_back({"513 levels", nestedValue(513), false});
  cases.push_back({"513 levels under a key", std::move(deepInObject), false});
  cases.push_back({"100,000 levels", nestedValue(100'000), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wf_isWithinJSONDepth(c.value), c.within);
    if (c.value.is_structured()) {
      EXPECT_EQ(wf_asJSON(c.value).empty(), !c.within);
    }
  }
}

// Writing keeps the same bound as parsing, so text that is written can be read back.
TEST_F(JSONHelpersTest, AsJSONRefusesValuesNestedPastTheLimit) {
  EXPECT_EQ(wf_asJSON(nestedValue(512)), nestedArrays(512));
  EXPECT_EQ(wf_asJSON(nestedValue(513)), "");
  json holder = json::object();
  holder["deep"] = nestedValue(100'000);  // moved in: a copy would recurse
  EXPECT_EQ(wf_asJSON(holder), "");
  // Two lines for three calls: the value with 512 levels was written without logging.
  EXPECT_THAT(log->messagesAt(WFLogLevelError),
              ElementsAre("The dictionary is not a valid JSON object!",
                          "The dictionary is not a valid JSON object!"));
}

TEST_F(JSONHelpersTest, WrittenTextParsesBackToTheSameValue) {
  const json values[] = {
      json{{"unicode", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, {"escapes", "quote\" back\\ tab\t"}},
      json{1, -2, 3.25, 1e300, {{"nested", json::array()}}},
  };
  for (const json& value : values) {
    wrenfeather::platform::ErrorPtr error;
    EXPECT_EQ(wf_dictionaryWithJSON(wf_asJSON(value), &error), value);
    EXPECT_EQ(error, nullptr);
  }
}

}  // namespace
