#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Categories/UIColor+WFHexColors.h"

namespace {

std::optional<wrenfeather::platform::Color> rgb(int r, int g, int b, double alpha = 1.0) {
  return wrenfeather::colorWith8BitRed(r, g, b, alpha);
}

TEST(HexColorsTest, ColourFromHexText) {
  struct Case {
    std::optional<std::string> text;
    std::optional<wrenfeather::platform::Color> colour;
  };
  const std::vector<Case> cases = {
      {"#FF8000", rgb(255, 128, 0)},
      {"FF8000", rgb(255, 128, 0)},
      {"f80", rgb(255, 136, 0)},
      {"#f80", rgb(255, 136, 0)},
      {"#a1B2c3", rgb(0xa1, 0xb2, 0xc3)},
      {"#GGG", rgb(0, 0, 0)},     // no digit read: 0
      {"#1g2h3i", rgb(1, 2, 3)},  // digits up to the first other character
      {"#12345", std::nullopt},
      {"#12345678", std::nullopt},  // eight digits: not a length the reader takes
      {"1234", std::nullopt},
      {"bad input", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"#\xc3\xa9\xc3\xa9\xc3\xa9", rgb(0, 0, 0)},  // "#ééé": four UTF-16 units
      {"\xc3\xa9\xc3\xa9\xc3\xa9", rgb(0, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wf_colorWithHexString(c.text), c.colour) << c.text.value_or("<none>");
  }
  const auto red = wf_colorWithHexString("#FF8000");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->red, 1.0f);
  EXPECT_EQ(red->green, 128.0f / 255.0f);
  EXPECT_EQ(red->blue, 0.0f);
  EXPECT_EQ(red->alpha, 1.0);
}

TEST(HexColorsTest, AlphaAndComponentsPassThrough) {
  EXPECT_EQ(wf_colorWithHexString("#336699", 0.25), rgb(0x33, 0x66, 0x99, 0.25));
  const wrenfeather::platform::Color colour = wrenfeather::colorWith8BitRed(51, 255, 0, 0.5);
  EXPECT_EQ(colour.red, 51.0f / 255.0f);
  EXPECT_EQ(colour.green, 1.0f);
  EXPECT_EQ(colour.blue, 0.0f);
  EXPECT_EQ(colour.alpha, 0.5);
}

TEST(HexColorsTest, ThreeDigitExpansion) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  // The # is needed for expansion: #abc grows to #aabbcc, but abc comes back as it is, and so does
  // #abcd. Letter case is kept.
  const std::vector<Case> cases = {
      {"#abc", "#aabbcc"},    {"#F80", "#FF8800"}, {"#abcd", "#abcd"}, {"abc", "abc"}, {"", ""},
      {"#aabbcc", "#aabbcc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrenfeather::hexStringTransformFromThreeCharacters(c.text), c.expanded) << c.text;
  }
}

TEST(HexColorsTest, HexValueReading) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Reading stops at the first character that is not a hex digit, so 0x1g gives 1, and no digits
  // at all give 0. The value 1ffffffff needs 33 bits and yields UINT32_MAX.
  const std::vector<Case> cases = {
      {"0xff", 255},
      {"0XFF", 255},
      {"FF", 255},
      {"0x1g", 1},
      {"zz", 0},
      {"", 0},
      {"0x", 0},
      {"0xDEADbeef", 0xdeadbeef},
      {"1ffffffff", UINT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(wrenfeather::hexValueToUnsigned(c.text), c.value) << c.text;
}

}  // namespace
