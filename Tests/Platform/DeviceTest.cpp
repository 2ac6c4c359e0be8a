/*
 * Checks the values a LinuxDevice reports by default, after its setters, and when derived from the
 * process environment. Version, time zone and language rules are driven by tables, with one device
 * reused across the rows where state is needed. The current device is a process-wide slot which
 * falls back to a default when set to null.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>

#include "Platform/Device.h"
#include "Platform/Linux/LinuxDevice.h"

namespace wrenfeather::platform {
namespace {

// Parts compare as numbers: 10.10 is at least 10.9 because 10 > 9, though as text it would sort
// lower. A missing or unreadable part counts as 0, so "12" fails against 12.1 and "abc" passes
// against 0.0.
TEST(DeviceTest, SystemVersionAtLeastComparesPartByPartAsNumbers) {
  const struct {
    const char* version;
    int major;
    int minor;
    bool atLeast;
  } cases[] = {
      {"16.0", 16, 0, true},  {"16.0", 16, 1, false},  {"16.0", 10, 0, true},
      {"16.0", 17, 0, false}, {"9.3", 10, 0, false},   {"10.0", 9, 0, true},
      {"10.10", 10, 9, true}, {"10.2", 10, 10, false}, {"12", 12, 0, true},
      {"12", 12, 1, false},   {"12.1.4", 12, 1, true}, {"", 1, 0, false},
      {"abc", 0, 0, true},    {"11.x", 11, 0, true},
  };
  LinuxDevice device;
  for (const auto& c : cases) {
    device.setSystemVersion(c.version);
    EXPECT_EQ(device.systemVersionAtLeast(c.major, c.minor), c.atLeast)
        << c.version << " >= " << c.major << "." << c.minor;
  }
}

TEST(DeviceTest, LinuxDeviceDefaultsAndSettings) {
  LinuxDevice device;
  EXPECT_EQ(device.systemName(), "iOS");
  EXPECT_EQ(device.systemVersion(), "16.0");
  EXPECT_FALSE(device.model().empty());
  struct utsname names {};
  // Until setMachine is called, the machine name is the one the kernel reports, so the expected
  // value is read at run time.
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(device.machine(), names.machine);

  device.setSystemName("iPadOS");
  device.setSystemVersion("9.0");
  device.setModel("iPad");
  device.setMachine("iPad8,1");
  device.setPreferredLanguages({"fr-FR", "en"});
  device.setTimeZoneOffsetSeconds(-3600);
  EXPECT_EQ(device.systemName(), "iPadOS");
  EXPECT_EQ(device.systemVersion(), "9.0");
  EXPECT_EQ(device.model(), "iPad");
  EXPECT_EQ(device.machine(), "iPad8,1");
  EXPECT_EQ(device.preferredLanguages(), (std::vector<std::string>{"fr-FR", "en"}));
  EXPECT_EQ(device.timeZoneOffsetSeconds(), -3600);
}

TEST(DeviceTest, CurrentIsALinuxDeviceUntilReplaced) {
  Device::setCurrent(nullptr);  // null brings the default back
  const auto current = Device::current();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->systemVersion(), "16.0");
  auto other = std::make_shared<LinuxDevice>();
  Device::setCurrent(other);
  EXPECT_EQ(Device::current(), other);
}

// POSIX TZ strings count hours west of UTC, the opposite sign to the offset returned: EST5 gives
// -18000 and IST-5:30 gives 19800.
TEST(DeviceTest, TimeZoneOffsetFollowsTheLocalZoneUnlessFixed) {
  const struct {
    const char* tz;
    long offset;
  } cases[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"IST-5:30", 5 * 3600 + 1800}};
  LinuxDevice device;
  for (const auto& c : cases) {
    // A change of the process's time zone is seen at the next read, without the caller's tzset.
    ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
    EXPECT_EQ(device.timeZoneOffsetSeconds(), c.offset) << c.tz;
  }
  device.setTimeZoneOffsetSeconds(7200);
  EXPECT_EQ(device.timeZoneOffsetSeconds(), 7200);
  device.setTimeZoneOffsetSeconds(std::nullopt);
  // Clearing the fixed value goes back to TZ, which still holds the last row of the loop.
  EXPECT_EQ(device.timeZoneOffsetSeconds(), 5 * 3600 + 1800);
}

// The locale is the first non-empty value of lcAll, lcMessages and lang; its encoding and @ suffix
// are dropped. The language list goes before it, and the locale is added only if not yet listed:
// nl with en_US gives nl, en-US. In "::bad/tag:EN_us" the empty and malformed entries are skipped,
// and EN_us becomes en-US, which the locale then does not repeat.
TEST(DeviceTest, PreferredLanguagesComeFromTheLocaleVariables) {
  using Tags = std::vector<std::string>;
  const struct {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Tags tags;
  } cases[] = {
      {"", "", "", "en_GB.UTF-8", {"en-GB"}},
      {"", "", "", "de", {"de"}},
      {"", "", "", "sr_RS@latin", {"sr-RS"}},
      {"", "", "", "zh_Hant_TW.UTF-8", {"zh-Hant-TW"}},
      {"", "fr_FR.UTF-8", "de_DE", "en_US", {"fr-FR"}},
      {"", "", "de_DE", "en_US", {"de-DE"}},
      {"pt_BR:pt:en", "", "", "pt_BR.UTF-8", {"pt-BR", "pt", "en"}},
      {"nl", "", "", "en_US", {"nl", "en-US"}},
      {"fr:de", "", "", "C", {}},  // LANGUAGE counts only with a real locale
      {"fr:de", "", "", "", {}},
      {"", "", "", "POSIX", {}},
      {"", "", "", "C.UTF-8", {}},
      {"::bad/tag:EN_us", "", "", "en_US", {"en-US"}},
  };
  for (const auto& c : cases) {
    // The four values are passed in as arguments, so these rows leave the process's locale
    // variables alone.
    EXPECT_EQ(LinuxDevice::languagesFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.tags)
        << c.language << " | " << c.lcAll << " | " << c.lcMessages << " | " << c.lang;
  }
}

}  // namespace
}  // namespace wrenfeather::platform
