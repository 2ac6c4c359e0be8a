#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Categories/NSDate+WFUtils.h"
#include "Categories/NSObject+WFDescription.h"

namespace {

TEST(WFDescriptionTest, RendersValuesAsThePlatformDoes) {
  struct Case {
    nlohmann::json value;
    std::string text;
  };
  // Four rows pin where plain digits give way to an exponent: 1e16 is written out and 1e17 is not,
  // while 0.0001 stays plain and 0.00001 becomes 1e-05.
  const std::vector<Case> cases = {
      {42, "42"},
      {-7, "-7"},
      {18446744073709551615u, "18446744073709551615"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {3.0, "3"},
      {-0.25, "-0.25"},
      {1e20, "1e+20"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1234567.125, "1234567.125"},
      {true, "1"},
      {false, "0"},
      {"plain text", "plain text"},
      {nullptr, "(null)"},
      {nlohmann::json::object({{"a", 1}, {"b", {true, "x"}}}), "{\"a\":1,\"b\":[true,\"x\"]}"},
      {nlohmann::json::array(), "[]"},
      {nlohmann::json::binary({0x0a, 0x1b, 0x2c, 0x3d, 0x4e}), "<0a1b2c3d 4e>"},
      {nlohmann::json::binary({}), "<>"},
  };
  for (const Case& c : cases) EXPECT_EQ(wf_description(c.value), c.text) << c.value.dump();
}

TEST(WFDescriptionTest, InvalidTextInsideContainersDoesNotThrow) {
  // The literal is split after \xff because a hex escape swallows every hex digit that follows,
  // and b is one.
  const nlohmann::json value = {{"bad", std::string("a\xff"
                                                    "b")}};
  std::string text;
  ASSERT_NO_THROW(text = wf_description(value));
  // rfind with position 0 matches only at the very start, so the text given for the bad byte is
  // left open.
  EXPECT_EQ(text.rfind("{\"bad\":\"a", 0), 0u);
}

// `levels` arrays, one inside the other, around `inner`, built without recursion.
nlohmann::json nestedArrays(std::size_t levels, nlohmann::json inner) {
  nlohmann::json value = nlohmann::json::array({std::move(inner)});
  for (std::size_t i = 1; i < levels; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Host values of any depth render without recursing past the limit: the deeper levels become
// the marker, and everything within the limit is rendered as before.
TEST(WFDescriptionTest, DeepValuesRenderTheirFirstLevelsAndAMarker) {
  const std::string marker = std::string("\"") + kWFDescriptionTooDeepMarker + "\"";
  struct Case {
    const char* name;
    std::size_t levels;  // arrays around the innermost value 7
    std::string text;
  };
  const std::vector<Case> cases = {
      {"at the limit", 512, std::string(512, '[') + "7" + std::string(512, ']')},
      {"one past the limit", 513, std::string(512, '[') + marker + std::string(512, ']')},
      {"far past the limit", 100'000, std::string(512, '[') + marker + std::string(512, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wf_description(nestedArrays(c.levels, 7)), c.text);
  }

  // Siblings of a deep branch and object keys keep their place.
  nlohmann::json mixed = nlohmann::json::object();
  mixed["a"] = 1;
  mixed["deep"] = nestedArrays(100'000, 7);
  mixed["z"] = {{"k", "v"}};
  EXPECT_EQ(wf_description(mixed), R"({"a":1,"deep":)" + std::string(511, '[') + marker +
                                       std::string(511, ']') + R"(,"z":{"k":"v"}})");
}

TEST(WFDateUtilsTest, MillisecondsKeepTheFractionAndTextRounds) {
  struct Case {
    double seconds;
    double milliseconds;
    std::string text;
  };
  // The number keeps 1700000000123.9 while the text goes to the nearest whole millisecond, ending
  // in 124; -2000.4 likewise becomes -2000.
  const std::vector<Case> cases = {
      {0, 0, "0"},
      {1.5, 1500, "1500"},
      {1700000000.1239, 1700000000123.9, "1700000000124"},
      {-2.0004, -2000.4, "-2000"},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(wf_unixTimestampInMilliseconds(c.seconds), c.milliseconds) << c.seconds;
    EXPECT_EQ(wf_unixTimestampInMillisecondsAsString(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
