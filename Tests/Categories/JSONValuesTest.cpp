#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Categories/NSDictionary+WFValues.h"

namespace wrenfeather {
namespace {

using nlohmann::json;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(JSONValuesTest, MembersAreFoundOnlyInObjects) {
  const json object = {{"a", 1}, {"t", "text"}, {"n", nullptr}};
  ASSERT_NE(jsonMember(object, "a"), nullptr);
  EXPECT_EQ(*jsonMember(object, "a"), 1);
  EXPECT_EQ(jsonMember(object, "missing"), nullptr);
  EXPECT_EQ(jsonMember(json::array({"a"}), "a"), nullptr);
  EXPECT_EQ(jsonMember(json("a"), "a"), nullptr);
  EXPECT_EQ(jsonTextMember(object, "t"), "text");
  EXPECT_EQ(jsonTextMember(object, "a"), std::nullopt);
  EXPECT_EQ(jsonTextMember(object, "n"), std::nullopt);
  EXPECT_EQ(jsonText(nullptr), std::nullopt);
  EXPECT_EQ(jsonMemberOrNull(object, "a"), 1);
  EXPECT_TRUE(jsonMemberOrNull(object, "missing").is_null());
  EXPECT_TRUE(jsonMemberOrNull(json::array(), "a").is_null());
}

struct IntegerCase {
  json value;
  std::optional<std::int64_t> fromNumber;
  std::optional<std::int64_t> fromNumberOrText;
};

TEST(JSONValuesTest, IntegersFollowTheirRule) {
  const IntegerCase cases[] = {
      {true, 1, 1},
      {false, 0, 0},
      {42, 42, 42},
      {-7, -7, -7},
      {std::uint64_t{18446744073709551615u}, kMax, kMax},
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {1e300, kMax, kMax},
      {-1e300, kMin, kMin},
      {9223372036854775808.0, kMax, kMax},
      {std::nan(""), 0, 0},
      {"205", std::nullopt, 205},
      {"  -12abc", std::nullopt, -12},
      {"+8", std::nullopt, 8},
      {"abc", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"99999999999999999999", std::nullopt, kMax},
      {"-9223372036854775808", std::nullopt, kMin},
      {"-99999999999999999999", std::nullopt, kMin},
      {"9223372036854775807", std::nullopt, kMax},
      {nullptr, std::nullopt, std::nullopt},
      {json::object(), std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(integerFromNumber(c.value), c.fromNumber);
    EXPECT_EQ(integerFromNumberOrText(c.value), c.fromNumberOrText);
  }
}

TEST(JSONValuesTest, DoublesReadNumbersAndTheLeadingNumberOfText) {
  const std::pair<json, std::optional<double>> cases[] = {
      {true, 1.0},
      {2.5, 2.5},
      {-3, -3.0},
      {"51.5074", 51.5074},
      {"  +0.25", 0.25},
      {"-1e3xyz", -1000.0},
      {"12abc", 12.0},
      {"abc", 0.0},
      {"+-5", 0.0},
      {"", 0.0},
      {"1e-400", 0.0},
      {"0.5e-400", 0.0},
      {nullptr, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(doubleFromNumberOrText(value), expected);
  }
  // Text that names a value past the finite range says so; callers that need a finite number
  // check for it.
  EXPECT_EQ(doubleFromNumberOrText("1e400"), HUGE_VAL);
  EXPECT_EQ(doubleFromNumberOrText("-1e400"), -HUGE_VAL);
  EXPECT_EQ(doubleFromNumberOrText("inf"), HUGE_VAL);
  EXPECT_TRUE(std::isnan(*doubleFromNumberOrText("NaN")));
  const std::string digits(400, '9');
  EXPECT_EQ(doubleFromNumberOrText(digits), HUGE_VAL);
  EXPECT_EQ(doubleFromNumberOrText("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(JSONValuesTest, HexDigits) {
  EXPECT_EQ(hexDigitValue('0'), 0);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('a'), 10);
  EXPECT_EQ(hexDigitValue('F'), 15);
  EXPECT_EQ(hexDigitValue('g'), -1);
  EXPECT_EQ(hexDigitValue('%'), -1);
}

}  // namespace
}  // namespace wrenfeather
