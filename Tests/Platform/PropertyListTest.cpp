/*
 * Checks the conversion of JSON values to XML property lists and the reading of XML and binary
 * ones. Values are written and parsed back, or handmade text and bytes are parsed directly, and
 * refused input must yield an empty optional. Nesting depth and dictionary size are tried at the
 * limit and just past it, because the parser has to stop such input before libplist processes it.
 * The last test drives one reused PropertyListWriter through a chain of edits and compares its
 * output with that of the one-shot function.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Platform/PropertyList.h"

namespace wrenfeather::platform {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The body goes in unescaped, so callers supply finished markup and can also pass broken markup on
// purpose.
std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>";
}

// Binary encoding made by libplist itself from an XML text, as another writer would hand it in.
std::vector<std::uint8_t> binaryPlist(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  EXPECT_NE(root, nullptr);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  // The bytes are copied out first because the buffer belongs to the caller and is freed on the
  // next line.
  std::vector<std::uint8_t> bytes(bin, bin + length);
  std::free(bin);
  plist_free(root);
  return bytes;
}

struct RoundTripCase {
  const char* name;
  json value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class PropertyListRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PropertyListRoundTrip, WritesXMLThatReadsBackTheSameValueAndType) {
  const json& value = GetParam().value;
  ErrorPtr error;
  const auto bytes = writeXMLPropertyList(value, &error);
  ASSERT_TRUE(bytes.has_value()) << (error ? error->description : "");
  EXPECT_EQ(error, nullptr);
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_NE(text.find("<plist version=\"1.0\">"), std::string::npos) << text;

  const auto back = parsePropertyList(*bytes, &error);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(*back, value) << text;
  // nlohmann::json treats 1, 1u and 1.0 as equal, so the value check alone would miss an integer
  // that came back as a real or with another signedness.
  EXPECT_EQ(back->type(), value.type()) << text;
}

// Int64Max must come back signed, while 9223372036854775808, one higher, fits just the unsigned
// type. The text and key with <&> need escaping in XML, and 1.0e-300 and 1700000000.123 would lose
// digits if reals were written with a short fixed format. The case names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, PropertyListRoundTrip,
    ::testing::Values(
        RoundTripCase{"EmptyDictionary", json::object()},
        RoundTripCase{"EmptyArray", json::array()},
        RoundTripCase{"Text", json("h\xC3\xA9llo <&> \"quoted\"")},
        RoundTripCase{"EmptyText", json("")}, RoundTripCase{"True", json(true)},
        RoundTripCase{"False", json(false)}, RoundTripCase{"Zero", json(0)},
        RoundTripCase{"Negative", json(-42)},
        RoundTripCase{"Int64Min", json(std::numeric_limits<std::int64_t>::min())},
        RoundTripCase{"Int64Max", json(std::numeric_limits<std::int64_t>::max())},
        RoundTripCase{"AboveInt64", json(std::uint64_t{9223372036854775808ull})},
        RoundTripCase{"UInt64Max", json(std::numeric_limits<std::uint64_t>::max())},
        RoundTripCase{"Fraction", json(2.5)}, RoundTripCase{"TinyFraction", json(1.0e-300)},
        RoundTripCase{"Timestamp", json(1700000000.123)},
        RoundTripCase{"Data", json::binary({0x00, 0xFF, 0x10, 0x3C})},
        RoundTripCase{"EmptyData", json::binary({})},
        RoundTripCase{
            "Nested",
            json{{"list", json::array({1, "two", json::binary({3}), json::object()})},
                 {"inner", {{"deep", {{"big", std::numeric_limits<std::uint64_t>::max()}}}}},
                 {"flag", false},
                 {"k\xC3\xABy <&>", "v"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyListTest, ReadsBinaryEncodingWithEveryType) {
  const std::string xml = xmlPlist(
      "<dict><key>s</key><string>text</string><key>i</key><integer>-7</integer>"
      "<key>u</key><integer>18446744073709551615</integer><key>r</key><real>0.25</real>"
      "<key>b</key><true/><key>d</key><data>AAEC</data>"
      "<key>t</key><date>2001-01-01T00:00:10Z</date>"
      "<key>a</key><array><string>x</string></array></dict>");
  const auto binary = binaryPlist(xml);
  // Makes sure the second input really is binary; otherwise the loop would test XML twice.
  ASSERT_EQ(std::string(binary.begin(), binary.begin() + 6), "bplist");

  for (const auto& bytes : {bytesOf(xml), binary}) {
    const auto value = parsePropertyList(bytes);
    ASSERT_TRUE(value.has_value());
    // The date arrives as a number of seconds since 1970: 2001 starts at 978307200, and the ten
    // seconds give 978307210. {"x"} has one element, so nlohmann::json builds an array from it,
    // not a key and value pair.
    const json expected = {
        {"s", "text"},      {"i", -7},   {"u", std::numeric_limits<std::uint64_t>::max()},
        {"r", 0.25},        {"b", true}, {"d", json::binary({0, 1, 2})},
        {"t", 978307210.0}, {"a", {"x"}}};
    EXPECT_EQ(*value, expected);
  }
}

// libplist asserts (ends the process) when asked for a key or string holding a NUL byte; such
// files are read with the text cut at the NUL instead.
TEST(PropertyListTest, ReadsKeysAndStringsHoldingANulByte) {
  // {"a\0b": "x\0y", "k": 1} in the binary encoding.
  const std::vector<std::uint8_t> binary = {
      0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04,
      0x53, 0x61, 0x00, 0x62, 0x51, 0x6b, 0x53, 0x78, 0x00, 0x79, 0x10, 0x01, 0x08,
      0x0d, 0x11, 0x13, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19};
  // Built by count because a "\0" literal appended to a string would end at its first byte and add
  // nothing.
  const std::string nul(1, '\0');
  const std::string xml = xmlPlist("<dict><key>a" + nul + "b</key><string>x" + nul +
                                   "y</string><key>k</key><integer>1</integer></dict>");
  for (const auto& bytes : {binary, bytesOf(xml)}) {
    const auto value = parsePropertyList(bytes);
    ASSERT_TRUE(value.has_value());
    // The key a, NUL, b becomes "a" and the string x, NUL, y becomes "x"; the entry after them is
    // still read whole.
    EXPECT_EQ(*value, json({{"a", "x"}, {"k", 1}}));
  }
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
  // The inputs fail at different points: no bytes at all, plain text, another format, XML that
  // ends inside a dictionary, and a binary signature with no valid structure behind it.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      bytesOf("not a plist"),
      bytesOf("{\"json\": true}"),
      bytesOf(xmlPlist("<dict><key>open</key>")),
      bytesOf("bplist00garbage"),
  };
  for (const auto& input : inputs) {
    // Declared inside the loop so that an error from the previous input cannot satisfy the checks
    // for this one.
    ErrorPtr error;
    EXPECT_FALSE(parsePropertyList(input, &error).has_value())
        << std::string(input.begin(), input.end());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, kCocoaErrorDomain);
    EXPECT_EQ(error->code, kPropertyListReadCorruptError);
  }
}

TEST(PropertyListTest, RefusesToWriteNullOrNonFiniteNumbersAnywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A property list has no null, so the writer refuses it. The last three values hide the bad
  // element inside a dictionary, inside an array within dictionaries, and in an array within an
  // array, so checking the top level alone would not be enough.
  const std::vector<json> values = {
      json(nullptr),
      json(nan),
      json(-inf),
      json{{"ok", 1}, {"bad", nullptr}},
      json{{"a", {{"b", json::array({1, 2, inf})}}}},
      json::array({"x", json::array({nan})}),
  };
  for (const auto& value : values) {
    ErrorPtr error;
    EXPECT_FALSE(writeXMLPropertyList(value, &error).has_value()) << value.dump();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, kCocoaErrorDomain);
    EXPECT_EQ(error->code, kPropertyListWriteInvalidError);
  }
  EXPECT_FALSE(writeXMLPropertyList(json(nullptr)).has_value()) << "no error pointer is fine";
}

TEST(PropertyListTest, RefusesNestingDeeperThanTheLimitBothWays) {
  json deep = 1;
  // The loop runs kPropertyListMaxDepth + 1 times. Counting the outermost array as depth 0, the
  // number 1 ends up at depth kPropertyListMaxDepth + 1, one too deep. Scalars count as a level
  // too: the same number of arrays with nothing in the innermost is accepted in a later test.
  for (int i = 0; i <= kPropertyListMaxDepth; ++i) deep = json::array({deep});
  EXPECT_FALSE(writeXMLPropertyList(deep).has_value());

  std::string body;
  for (int i = 0; i <= kPropertyListMaxDepth; ++i) body += "<array>";
  // The innermost element again makes the difference, as the arrays alone would be within the
  // limit.
  body += "<true/>";
  for (int i = 0; i <= kPropertyListMaxDepth; ++i) body += "</array>";
  EXPECT_FALSE(parsePropertyList(bytesOf(xmlPlist(body))).has_value());
}

// libplist reads and builds a dictionary in time growing with the square of its entries: a larger
// one is refused both ways, each dictionary counted on its own, whatever the encoding.
TEST(PropertyListTest, RefusesDictionariesOfMoreEntriesThanTheLimitBothWays) {
  constexpr std::size_t kLimit = kPropertyListMaxDictionaryEntries;
  // The keys are the numbers from 0 to count - 1, all distinct, so the dictionary really holds
  // count entries after parsing.
  const auto entries = [](std::size_t count) {
    std::string body = "<dict>";
    for (std::size_t i = 0; i < count; ++i) body += "<key>" + std::to_string(i) + "</key><true/>";
    return body + "</dict>";
  };

  json full = json::object();
  for (std::size_t i = 0; i < kLimit; ++i) full[std::to_string(i)] = true;
  const auto written = writeXMLPropertyList(full);
  ASSERT_TRUE(written.has_value());
  // Exactly kLimit entries pass in both directions, so the limit itself is allowed.
  EXPECT_EQ(parsePropertyList(*written), full);
  full["one more"] = true;
  ErrorPtr error;
  // The oversized dictionary sits inside an array, which shows that the writer checks nested
  // dictionaries as well as the top one.
  EXPECT_FALSE(writeXMLPropertyList(json::array({full}), &error).has_value());
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->description.find("dictionary of more than 100000 entries"), std::string::npos)
      << error->description;

  // Two dictionaries at the limit, one inside the other's array: each is within it.
  const auto atTheLimit = parsePropertyList(
      bytesOf(xmlPlist("<array>" + entries(kLimit) + entries(kLimit) + "</array>")));
  ASSERT_TRUE(atTheLimit.has_value());
  // Together they hold 200000 entries, so a total kept across the whole file would have refused
  // this input.
  EXPECT_EQ(atTheLimit->size(), 2u);

  // The oversized dictionary appears at the top, after an empty sibling, and as a value in a
  // dictionary with a single entry. The count must therefore start afresh for a sibling and must
  // not be confused with that of the parent.
  for (const std::string& body :
       {entries(kLimit + 1), "<array><dict/>" + entries(kLimit + 1) + "</array>",
        "<dict><key>inner</key>" + entries(kLimit + 1) + "</dict>"}) {
    // Cleared because the refused write above, or the previous pass, left an error here.
    error = nullptr;
    EXPECT_FALSE(parsePropertyList(bytesOf(xmlPlist(body)), &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description,
              "The data couldn't be read: a dictionary holds more than 100000 entries");
  }

  // The binary encoding, written by libplist itself.
  plist_t dict = plist_new_dict();
  // The comparison is <=, so this adds kLimit + 1 entries, one too many.
  for (std::size_t i = 0; i <= kLimit; ++i) {
    plist_dict_set_item(dict, std::to_string(i).c_str(), plist_new_bool(1));
  }
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &binary, &length);
  // The dictionary owns the nodes set into it, so this one call frees them all.
  plist_free(dict);
  ASSERT_NE(binary, nullptr);
  const std::vector<std::uint8_t> bytes(binary, binary + length);
  plist_to_bin_free(binary);
  error = nullptr;
  EXPECT_FALSE(parsePropertyList(bytes, &error).has_value());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->description,
            "The data couldn't be read: a dictionary holds more than 100000 entries");
}

// A binary property list of `levels` arrays, each holding the next (the last one empty), or, with
// `cycle`, whose last array holds the first again.
std::vector<std::uint8_t> binaryArrayChain(std::uint32_t levels, bool cycle = false) {
  // The layout is an 8-byte signature, the objects, a table of their offsets and a closing
  // trailer. It is assembled by hand because encoding a deep tree through libplist would recurse,
  // and a cycle cannot be expressed as a tree.
  std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  // Appends the value with its high byte first, as the format requires: 258 in 4 bytes becomes 0,
  // 0, 1, 2.
  const auto putBig = [&bytes](std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < levels; ++i) {
    // Taken before the object's own bytes are appended, so it points at the marker. An array with
    // one element takes 5 bytes, which puts the first three objects at 8, 13 and 18.
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    const bool last = i + 1 == levels;
    if (last && !cycle) {
      // The high half of the marker says array and the low half gives the element count, here 0,
      // so no reference follows.
      bytes.push_back(0xA0);
    } else {
      bytes.push_back(0xA1);
      // References are object indexes, not byte offsets. With three levels the arrays refer to 1,
      // 2 and, for a cycle, back to 0.
      putBig(last ? 0 : i + 1, 4);
    }
  }
  // With three levels and no cycle this is 8 + 5 + 5 + 1 = 19.
  const std::uint64_t table = bytes.size();
  for (const auto offset : offsets) putBig(offset, 4);
  // The trailer must be exactly 32 bytes, as readers locate it from the end of the file: 6 zeros,
  // 2 size bytes and three 8-byte numbers.
  bytes.insert(bytes.end(), 6, 0);
  bytes.push_back(4);  // offset size
  // Two-byte references would stop at 65535, too few for the 200000 levels used below.
  bytes.push_back(4);  // reference size
  putBig(levels, 8);
  // Index 0 is the outermost array, from which reading starts.
  putBig(0, 8);  // top object
  putBig(table, 8);
  return bytes;
}

// libplist's parsers recurse once per level: a file nested deeply enough must be refused before
// it reaches them, or it ends the process.
TEST(PropertyListTest, RefusesDeeplyNestedFilesWithoutEndingTheProcess) {
  constexpr int kDeep = 200'000;
  std::string arrays;
  for (int i = 0; i < kDeep; ++i) arrays += "<array>";
  for (int i = 0; i < kDeep; ++i) arrays += "</array>";
  std::string dicts;
  // Dictionaries get their own input because a depth check that followed arrays alone would let
  // them through.
  for (int i = 0; i < kDeep; ++i) dicts += "<dict><key>k</key>";
  dicts += "<true/>";
  for (int i = 0; i < kDeep; ++i) dicts += "</dict>";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The cycle has just three objects but no end when followed, so neither file size nor object
  // count reveals it; the reader has to bound the depth it follows.
  const Case cases[] = {
      {"XML arrays", bytesOf(xmlPlist(arrays))},
      {"XML dictionaries", bytesOf(xmlPlist(dicts))},
      {"binary arrays", binaryArrayChain(kDeep)},
      {"binary cycle", binaryArrayChain(3, true)},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure message in this pass, which the byte vectors could not
    // make recognizable.
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    EXPECT_FALSE(parsePropertyList(c.bytes, &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, kPropertyListReadCorruptError);
  }
}

TEST(PropertyListTest, ReadsNestingUpToTheLimitInEitherEncoding) {
  // The top container and kPropertyListMaxDepth more inside it: the deepest toJSON accepts.
  const int containers = kPropertyListMaxDepth + 1;
  std::string body;
  for (int i = 0; i < containers; ++i) body += "<array>";
  for (int i = 0; i < containers; ++i) body += "</array>";
  // The comment contains the text of an opening tag. A depth scan that counted it would see one
  // level too many and refuse a file that is exactly at the limit.
  const std::string xml = xmlPlist("<!-- <array> in a comment is no element -->" + body);
  for (const auto& bytes :
       {bytesOf(xml), binaryPlist(xml), binaryArrayChain(static_cast<std::uint32_t>(containers))}) {
    const auto value = parsePropertyList(bytes);
    ASSERT_TRUE(value.has_value());
    int depth = 0;
    // Follows the first element down and stops at the innermost array, which is empty and so not
    // counted: kPropertyListMaxDepth + 1 containers give a depth of kPropertyListMaxDepth.
    for (const json* node = &*value; node->is_array() && !node->empty(); node = &(*node)[0]) {
      ++depth;
    }
    EXPECT_EQ(depth, kPropertyListMaxDepth);
  }
  // One more array is refused even though it is empty, which fixes the limit from the other side.
  EXPECT_FALSE(
      parsePropertyList(binaryArrayChain(static_cast<std::uint32_t>(containers + 1))).has_value());
}

// A store rewrites one dictionary again and again through one writer: whatever the edits, each
// write gives the bytes a fresh encoding gives, and a refused value leaves nothing behind that
// spoils a later write.
TEST(PropertyListWriterTest, EveryWriteGivesTheBytesOfAFreshEncoding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The starting values cover several types, so the edits below can change one entry while entries
  // of other types stay as they were.
  json dictionary = {{"count", 1},   {"name", "first"},           {"flag", true},
                     {"ratio", 0.5}, {"nested", {{"a", {1, 2}}}}, {"data", json::binary({1, 2})}};
  struct Step {
    const char* what;
    std::function<void(json&)> edit;
    // True where the edited dictionary holds a value that has no property list form.
    bool refused = false;
  };
  // The edits pile up on one dictionary, so their order matters. A refused step leaves its bad
  // value in place until the next step replaces or erases it, which tests the writer directly
  // after a failure. Repeating a write and changing a value back cover the cases where output kept
  // from an earlier write could be stale.
  const std::vector<Step> steps = {
      {"first write", [](json&) {}},
      {"same dictionary again", [](json&) {}},
      {"one value changed", [](json& d) { d["count"] = 2; }},
      {"the value changed back", [](json& d) { d["count"] = 1; }},
      {"two values changed",
       [](json& d) {
         d["name"] = "second";
         d["flag"] = false;
       }},
      {"a value of another type", [](json& d) { d["ratio"] = "half"; }},
      {"deep inside a value", [](json& d) { d["nested"]["a"].push_back(3); }},
      {"a key added", [](json& d) { d["added"] = "new"; }},
      {"a key added before the others", [](json& d) { d["aaa"] = 1; }},
      {"a key removed", [](json& d) { d.erase("name"); }},
      {"a value with no form", [nan](json& d) { d["count"] = nan; }, true},
      {"the value mended", [](json& d) { d["count"] = 3; }},
      {"a nested null", [](json& d) { d["nested"]["b"] = nullptr; }, true},
      {"the null gone", [](json& d) { d["nested"].erase("b"); }},
      {"keys swapped for others of the same number",
       [](json& d) {
         // One key leaves and one arrives, so the size stays the same and comparing sizes would
         // not notice the change.
         d.erase("aaa");
         d["zzz"] = 1;
       }},
      {"emptied", [](json& d) { d = json::object(); }},
      {"filled again", [](json& d) { d["one"] = 1; }},
  };
  // Declared outside the loop so that whatever it keeps from one write carries over to the next.
  PropertyListWriter writer;
  for (const auto& step : steps) {
    step.edit(dictionary);
    ErrorPtr error;
    const auto written = writer.write(dictionary, &error);
    if (step.refused) {
      EXPECT_FALSE(written.has_value()) << step.what;
      ASSERT_NE(error, nullptr) << step.what;
      EXPECT_EQ(error->code, kPropertyListWriteInvalidError) << step.what;
      // There are no bytes to compare after a refusal.
      continue;
    }
    ASSERT_TRUE(written.has_value()) << step.what;
    // Compares bytes rather than parsed values, so a difference in key order or formatting also
    // fails.
    EXPECT_EQ(*written, writeXMLPropertyList(dictionary).value()) << step.what;
    // Reading the bytes back catches a mistake that both ways of writing would share.
    EXPECT_EQ(parsePropertyList(*written).value(), dictionary) << step.what;
  }
}

}  // namespace
}  // namespace wrenfeather::platform
