#include <gtest/gtest.h>

#include <string>

#include <wrenfeather/WrenfeatherVersion.h>

#include "Core/Settings/WFSettings.h"

namespace {

// Every form of the version says the same release: the macros, the exported constants and the
// library version each request reports.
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
       "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-" + dotted + "\n"},
      {"library version of requests", kWFLibraryVersion, dotted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_DOUBLE_EQ(WrenfeatherVersionNumber, WRENFEATHER_VERSION_MAJOR +
                                                 WRENFEATHER_VERSION_MINOR / 100.0 +
                                                 WRENFEATHER_VERSION_PATCH / 10000.0);
  EXPECT_DOUBLE_EQ(WrenfeatherVersionNumber, 2.0001);
}

}  // namespace
