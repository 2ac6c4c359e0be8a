/*
 * Checks the shared fixture that other platform tests build on: the ports it installs, the folders
 * it creates and the clock it controls. The second test depends on main-queue work running when
 * pump() or advance() is called, with time moving under the test's control.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemLog.h"
#include "PlatformFixture.h"

namespace wrenfeather::platform {
namespace {

using PlatformFixtureTest = PlatformFixture;

TEST_F(PlatformFixtureTest, InstallsItsPortsOverFreshFolders) {
  EXPECT_EQ(Clock::shared(), clock());
  EXPECT_EQ(FileSystem::shared(), fileSystem());
  EXPECT_EQ(Device::current(), device());
  EXPECT_EQ(Application::shared(), app());
  EXPECT_EQ(Bundle::main(), bundle());
  EXPECT_EQ(SystemLog::shared(), systemLog());
  EXPECT_TRUE(Dispatch::isMainThread());

  EXPECT_EQ(fileSystem()->documentsDirectory(), documentsPath());
  EXPECT_EQ(documentsFile("a.plist"), documentsPath() + "/a.plist");
  // Leftovers from an earlier test would make the emptiness check fail.
  for (const auto& folder : {documentsPath(), resourcesPath(), scratchPath()}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
  }
  EXPECT_EQ(bundle()->resourceFolder(), resourcesPath());
}

TEST_F(PlatformFixtureTest, AdvanceRunsDelayedMainQueueWorkAtItsOwnTime) {
  const double start = clock()->now();
  std::vector<double> ranAt;
  // Queued in the reverse of due order, so the result 0, 1, 2 shows that due time decides.
  Dispatch::mainQueue()->asyncAfter(2, [&] { ranAt.push_back(clock()->now() - start); });
  Dispatch::mainQueue()->asyncAfter(1, [&] { ranAt.push_back(clock()->now() - start); });
  Dispatch::mainQueue()->async([&] { ranAt.push_back(clock()->now() - start); });
  // Just the undelayed block is due at this point, hence a count of 1.
  EXPECT_EQ(pump(), 1u);
  advance(5);
  EXPECT_EQ(ranAt, (std::vector<double>{0, 1, 2}));
  // The clock goes on to the full 5 seconds, past the last block at 2.
  EXPECT_EQ(clock()->now(), start + 5);
}

}  // namespace
}  // namespace wrenfeather::platform
