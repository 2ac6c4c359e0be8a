#include <gtest/gtest.h>

#include <string>

#include <wrenfeather/WrenfeatherVersion.h>

#include "Core/Settings/WFSettings.h"

namespace {

// The macros and the library version each request reports say the same release; the exported
// constants carry the build number, as applications read them.
TEST(VersionTest, EveryFormNamesTheOneProjectVersion) {
  const std::string dotted = std::to_string(WRENFEATHER_VERSION_MAJOR) + "." +
                             std::to_string(WRENFEATHER_VERSION_MINOR) + "." +
                             std::to_string(WRENFEATHER_VERSION_PATCH);
  EXPECT_EQ(dotted, "2.0.1");
  struct Case {
    const char* form;
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {"identification text", reinterpret_cast<const char*>(WrenfeatherVersionString),
       "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-28\n"},
      {"library version of requests", kWFLibraryVersion, dotted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_EQ(WRENFEATHER_BUILD_NUMBER, 28);
  EXPECT_DOUBLE_EQ(WrenfeatherVersionNumber, 28.0);
}

}  // namespace
