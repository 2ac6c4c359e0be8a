/*
 * Checks that an error made by WFError carries its domain, code and description, and that its
 * extra entries come out as a JSON object. One test runs a table of extra entries through the
 * longer call, and the other leaves them out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Core/WFError.h"

namespace {

TEST(WFErrorTest, DescriptionReplacesTheOneAmongTheExtraEntries) {
  struct Case {
    const char* name;
    nlohmann::json userInfo;
    nlohmann::json expectedUserInfo;
  };
  // The description argument wins over an entry of the same meaning: "theirs" is dropped from the
  // extra entries and the error says "mine". The other entries pass through unchanged. An array or
  // null is replaced by an empty object.
  const std::vector<Case> cases = {
      {"description among others",
       {{"NSLocalizedDescription", "theirs"}, {"sqlite_code", 19}, {"table", "RICH_INBOX"}},
       {{"sqlite_code", 19}, {"table", "RICH_INBOX"}}},
      {"no description", {{"sqlite_code", 5}}, {{"sqlite_code", 5}}},
      {"empty", nlohmann::json::object(), nlohmann::json::object()},
      {"not an object", nlohmann::json::array({1, 2}), nlohmann::json::object()},
      {"null", nullptr, nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = WFError::errorWithDomain(WFErrorDomainInbox, -3, "mine", c.userInfo);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, "com.wrenfeather.sdk.inbox");
    EXPECT_EQ(error->code, -3);
    EXPECT_EQ(error->description, "mine");
    EXPECT_EQ(error->userInfo, c.expectedUserInfo);
  }
}

TEST(WFErrorTest, PlainErrorHasNoExtraEntries) {
  const auto error = WFError::errorWithDomain(WFErrorDomainNetwork, 404,
                                              "Network request error with HTTP status code 404");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, "com.wrenfeather.sdk.network");
  EXPECT_EQ(error->code, 404);
  EXPECT_EQ(error->description, "Network request error with HTTP status code 404");
  // Leaving the entries out gives an empty object, not null, the same as passing an empty one.
  EXPECT_EQ(error->userInfo, nlohmann::json::object());
}

}  // namespace
