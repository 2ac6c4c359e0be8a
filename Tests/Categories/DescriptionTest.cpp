/*
 * Checks how JSON values become display text and how a time in seconds becomes a millisecond
 * timestamp, as a number and as text. The tests build their own inputs and share no state, so they
 * can run in any order. Table rows are printed on failure by their input, which tells the broken
 * row from its neighbours.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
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
