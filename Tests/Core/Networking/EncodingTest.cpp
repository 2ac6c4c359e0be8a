// The percent-encoding sets and the request-method helpers.

#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <string>
#include <vector>

#include "Categories/NSCharacterSet+WFURIEncode.h"
#include "Categories/NSMutableURLRequest+WFUtils.h"

namespace {

// Independent inverse of the encoders. uriparser works in place on a NUL-terminated buffer, hence
// the copy. The returned end pointer sets the length, so a decoded %00 does not cut the result
// short. URI_FALSE leaves "+" as a plus.
std::string percentDecode(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  return std::string(static_cast<const char*>(buffer.data()), end);
}

TEST(EncodingTest, EachSetKeepsOnlyItsCharacters) {
  struct Case {
    std::string text;
    std::string component;
    std::string form;
  };
  // The two sets differ only in !~'(), which the form variant escapes. A space becomes %20 in
  // both, never "+", and non-ASCII text is escaped byte by byte: e-acute gives %C3%A9.
  const Case cases[] = {
      {"azAZ09", "azAZ09", "azAZ09"},
      {"-_.*", "-_.*", "-_.*"},
      {"!~'()", "!~'()", "%21%7E%27%28%29"},
      {"a b", "a%20b", "a%20b"},
      {"&+=", "%26%2B%3D", "%26%2B%3D"},
      {"/?#%:@[]", "%2F%3F%23%25%3A%40%5B%5D", "%2F%3F%23%25%3A%40%5B%5D"},
      {"\"{},;", "%22%7B%7D%2C%3B", "%22%7B%7D%2C%3B"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("nul\0x", 5), "nul%00x", "nul%00x"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wf_percentEncodeURIComponent(c.text), c.component);
    EXPECT_EQ(wf_percentEncodeForm(c.text), c.form);
  }
}

TEST(EncodingTest, DecodingGivesBackTheInput) {
  std::string everyByte;
  // Covers NUL and the bytes above 127, where a signed char could be turned into a wrong hex
  // value.
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const std::string inputs[] = {everyByte, R"({"text":"a b&c+d","%":"100%"})", "  ++  "};
  for (const std::string& input : inputs) {
    EXPECT_EQ(percentDecode(wf_percentEncodeURIComponent(input)), input);
    EXPECT_EQ(percentDecode(wf_percentEncodeForm(input)), input);
  }
}

TEST(EncodingTest, RequestMethodTextFromAndToTheMethodType) {
  const std::pair<unsigned, const char*> setCases[] = {
      {WFHTTPMethodGET, "GET"},
      {WFHTTPMethodPOST, "POST"},
      {WFHTTPMethodPUT, "PUT"},
      {WFHTTPMethodDELETE, "DELETE"},
      {7, "GET"},
  };
  for (const auto& [type, text] : setCases) {
    wrenfeather::platform::HTTPRequest request;
    request.method = "PATCH";
    wrenfeather::setWFHTTPMethod(request, static_cast<WFHTTPMethodType>(type));
    EXPECT_EQ(request.method, text) << type;
    EXPECT_TRUE(request.headers.empty());
  }

  const std::pair<const char*, unsigned> readCases[] = {
      {"GET", WFHTTPMethodGET},
      {"POST", WFHTTPMethodPOST},
      {"PUT", WFHTTPMethodPUT},
      {"DELETE", WFHTTPMethodDELETE},
      {"PATCH", ~0u},
      {"get", ~0u},
      {"", ~0u},
  };
  for (const auto& [text, type] : readCases) {
    wrenfeather::platform::HTTPRequest request;
    request.method = text;
    EXPECT_EQ(static_cast<unsigned>(WFHTTPMethod(request)), type) << text;
  }
}

}  // namespace
