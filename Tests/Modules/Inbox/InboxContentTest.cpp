/*
 * Runs stored message content through inboxDisplayContent and expects either no value or the
 * viewport tag followed by the decoded HTML. The table pins the order of work: percent-decoding
 * first, then a single pass over character references. A second test feeds
 * unescapeHTMLCharacterReferences inputs of 100,000 characters and more, where rescanning from
 * each ampersand would show as a stall.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Categories/NSString+WFUtils.h"
#include "Modules/Inbox/WFInboxContent.h"

namespace {

struct DecodeCase {
  const char* what;
  std::optional<std::string> stored;
  std::optional<std::string> html;  // without the viewport tag; nullopt: no content
};

TEST(InboxContentTest, StoredContentBecomesDisplayHTML) {
  // Two rows fix the order: "%26amp%3B" percent-decodes to "&amp;", which then becomes "&", while
  // "&amp;lt;" stops at "&lt;" because replaced text is not scanned again. Zero, a surrogate and
  // values past U+10FFFF each give U+FFFD, the bytes EF BF BD.
  const DecodeCase cases[] = {
      {"nothing stored", std::nullopt, std::nullopt},
      {"empty", "", ""},
      {"plain text", "<p>Hi</p>", "<p>Hi</p>"},
      {"percent pairs, either case", "%3Cb%3ebold%3C%2Fb%3E", "<b>bold</b>"},
      {"percent-encoded UTF-8", "caf%C3%A9", "caf\xC3\xA9"},
      {"plus stays a plus", "1+1", "1+1"},
      {"bare percent at the end", "100%", std::nullopt},
      {"percent with one digit", "%4", std::nullopt},
      {"percent with non-hex", "%zz ok", std::nullopt},
      {"decodes to bytes that are not UTF-8", "%C3%28", std::nullopt},
      {"raw bytes that are not UTF-8", "\xFF", std::nullopt},
      {"named references", "&lt;&amp;&gt;&quot;&eacute;&nbsp;", "<&>\"\xC3\xA9\xC2\xA0"},
      {"decimal and hex references", "&#65;&#x42;&#X43;&#8364;", "ABC\xE2\x82\xAC"},
      {"unknown name kept", "&bogus; &amp", "&bogus; &amp"},
      {"no semicolon kept", "&lt b &#65 c", "&lt b &#65 c"},
      {"one pass only", "&amp;lt;", "&lt;"},
      {"references after percent-decoding", "%26amp%3B", "&"},
      {"numbers naming no character", "&#0;&#xD800;&#x110000;&#99999999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lone ampersands", "a & b &", "a & b &"},
      {"empty references", "&; &#; &#x;", "&; &#; &#x;"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> shown = wrenfeather::inboxDisplayContent(c.stored);
    if (!c.html) {
      EXPECT_FALSE(shown.has_value());
    } else {
      ASSERT_TRUE(shown.has_value());
      // Stored empty content still gets the tag, so it differs from content that is absent or
      // cannot be decoded.
      EXPECT_EQ(*shown, std::string(VIEWPORT_META_TAG) + *c.html);
    }
  }
}

TEST(InboxContentTest, LongInputsStayLinearAndIntact) {
  // Many ampersands that start no reference, and a run of letters longer than any name.
  const std::string ampersands(200000, '&');
  EXPECT_EQ(wrenfeather::unescapeHTMLCharacterReferences(ampersands), ampersands);
  const std::string longName = "&" + std::string(100000, 'a') + ";";
  EXPECT_EQ(wrenfeather::unescapeHTMLCharacterReferences(longName), longName);
  // The number overflows every built-in integer type, so it must end as one U+FFFD and not wrap
  // round to some valid character.
  const std::string digits = "&#" + std::string(100000, '9') + ";";
  EXPECT_EQ(wrenfeather::unescapeHTMLCharacterReferences(digits), "\xEF\xBF\xBD");
}

}  // namespace
