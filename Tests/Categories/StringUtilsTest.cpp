#include <gtest/gtest.h>

#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "Categories/NSString+WFUtils.h"

namespace {

TEST(StringUtilsTest, MD5MatchesTheReferenceVectors) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // The last row passes the length 7, since a std::string made from the bare literal would itself
  // stop at the NUL. The 62-character row leaves too little of the first 64-byte block for MD5's
  // padding and length, and the 80-digit row is longer than one block, so both take a second
  // round.
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // The digest stops at the first NUL, as for the C-string form.
      {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) EXPECT_EQ(wf_md5(c.text), c.digest) << c.text;
}

TEST(StringUtilsTest, CaseInsensitiveEquality) {
  struct Case {
    std::string text;
    std::optional<std::string> other;
    bool equal;
  };
  // The pair abc and abcd guards against comparing just the common length. A missing second string
  // is unequal, not an error.
  const std::vector<Case> cases = {
      {"beacon", "BEACON", true},
      {"B9407F30-f5f8-466e", "b9407f30-F5F8-466E", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"abc", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wf_isEqualToStringCaseInsensitive(c.text, c.other), c.equal)
        << c.text << " / " << c.other.value_or("<none>");
  }
}

TEST(StringUtilsTest, CaseInsensitiveEqualityBeyondASCII) {
  // Constructing a locale by name throws when the system lacks it. The test is then skipped,
  // because folding letters such as É may depend on that locale.
  try {
    std::locale probe("C.UTF-8");
  } catch (...) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  EXPECT_TRUE(wf_isEqualToStringCaseInsensitive("éclair", "ÉCLAIR"));
  // Ignoring case does not ignore accents: é equals É but not E.
  EXPECT_FALSE(wf_isEqualToStringCaseInsensitive("éclair", "ECLAIR"));
}

TEST(StringUtilsTest, RegexNeedsExactlyOneMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    unsigned options;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"#1a2B3c", "^#(?:[0-9a-f]{3}){1,2}$", WFRegularExpressionCaseInsensitive, true},
      {"#1a2B3c", "^#(?:[0-9a-f]{3}){1,2}$", WFRegularExpressionNone, false},
      {"#abc", "^#(?:[0-9a-f]{3}){1,2}$", WFRegularExpressionNone, true},
      {"#abcd", "^#(?:[0-9a-f]{3}){1,2}$", WFRegularExpressionNone, false},
      {"abc abc", "abc", WFRegularExpressionNone, false},  // two matches
      {"abc xyz", "abc", WFRegularExpressionNone, true},   // one match, not anchored
      {"xyz", "abc", WFRegularExpressionNone, false},
      {"a.c", "a.c", WFRegularExpressionIgnoreMetacharacters, true},
      {"abc", "a.c", WFRegularExpressionIgnoreMetacharacters, false},
      {"one\ntwo", "^two$", WFRegularExpressionNone, false},
      {"one\ntwo", "^two$", WFRegularExpressionAnchorsMatchLines, true},
  };
  for (const Case& c : cases) {
    wrenfeather::platform::ErrorPtr error =
        wrenfeather::platform::Error::make("stale", 1, "left from before");
    EXPECT_EQ(wrenfeather::matchesRegex(c.text, c.pattern, c.options, &error), c.matches)
        << c.text << " ~ " << c.pattern;
    EXPECT_EQ(error, nullptr);
  }
}

TEST(StringUtilsTest, RegexThatDoesNotCompileReportsAnError) {
  wrenfeather::platform::ErrorPtr error;
  EXPECT_FALSE(wrenfeather::matchesRegex("abc", "([a-z", WFRegularExpressionNone, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, wrenfeather::platform::kCocoaErrorDomain);
  EXPECT_FALSE(error->description.empty());
  EXPECT_FALSE(wrenfeather::matchesRegex("abc", "([a-z", WFRegularExpressionNone, nullptr));
}

TEST(StringUtilsTest, SanitiseDeviceToken) {
  struct Case {
    const char* token;
    const char* clean;
  };
  // Brackets are stripped from the ends before blanks are removed. In " <ab> " the ends are
  // blanks, so the brackets are still in place when the blanks go.
  const std::vector<Case> cases = {
      {"<740f4707 bebcf74f 9b7c25d4 8e335894>", "740f4707bebcf74f9b7c25d48e335894"},
      {"<<ab cd>>", "abcd"},
      {"ab<cd>ef", "ab<cd>ef"},  // only the ends are trimmed
      {" <ab> ", "<ab>"},        // blanks are removed, not trimmed first
      {"<>", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrenfeather::sanitiseDeviceToken(c.token), c.clean) << c.token;
}

TEST(StringUtilsTest, DecodesUTF8ToCodePoints) {
  struct Case {
    std::string text;
    std::optional<std::u32string> points;
  };
  const std::vector<Case> cases = {
      {"", U""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"\xC3", std::nullopt},               // cut short
      {"\xE2\x82", std::nullopt},           // cut short
      {"\xC3\x41", std::nullopt},           // not a continuation byte
      {"\x80", std::nullopt},               // a continuation byte first
      {"\xF8\x88\x80\x80", std::nullopt},   // no such lead byte
      {"\xC0\x80", std::nullopt},           // overlong NUL
      {"\xE0\x80\xAF", std::nullopt},       // overlong "/"
      {"\xED\xA0\x80", std::nullopt},       // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},   // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},  // the last code point
  };
  for (const Case& c : cases) EXPECT_EQ(wf_decodeUTF8(c.text), c.points) << c.text;
}

TEST(StringUtilsTest, ViewportTagIsPrependedWithNoSeparator) {
  const std::string tag = "<meta name=\"viewport\" content=\"initial-scale=1.0\" />";
  EXPECT_EQ(wf_prependHTMLStringWithViewportMetaTag(""), tag);
  // The text follows the tag at once, and its own trailing line break must survive.
  EXPECT_EQ(wf_prependHTMLStringWithViewportMetaTag("<p>hi</p>\n"), tag + "<p>hi</p>\n");
}

}  // namespace
