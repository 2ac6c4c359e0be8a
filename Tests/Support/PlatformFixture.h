#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Linux/LinuxDevice.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "Platform/Simulated/CapturingSystemLog.h"
#include "Platform/Simulated/PlistBundle.h"
#include "Platform/Simulated/SimApplication.h"
#include "TempDir.h"

// Base fixture for tests that run the library over the platform layer. SetUp makes the calling
// thread the main thread, installs a ManualClock, and installs as the shared ports: a
// LinuxFileSystem over a fresh temporary documents folder, a LinuxDevice, a SimApplication
// (Inactive, as during launch), an empty PlistBundle whose resources folder is a fresh temporary
// folder, and a CapturingSystemLog. TearDown pumps the main queue once more and removes the
// folders. Tests run in their own process, so the shared ports need no restoring.
class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<wrenfeather::platform::ManualClock> clock() const { return clock_; }
  std::shared_ptr<wrenfeather::platform::LinuxFileSystem> fileSystem() const { return fileSystem_; }
  std::shared_ptr<wrenfeather::platform::LinuxDevice> device() const { return device_; }
  std::shared_ptr<wrenfeather::platform::SimApplication> app() const { return app_; }
  std::shared_ptr<wrenfeather::platform::PlistBundle> bundle() const { return bundle_; }
  std::shared_ptr<wrenfeather::platform::CapturingSystemLog> systemLog() const {
    return systemLog_;
  }

  // The documents folder (exists, empty at the start of each test).
  const std::string& documentsPath() const { return documentsPath_; }
  std::string documentsFile(const std::string& name) const;
  // The bundle's resources folder (exists, empty at the start of each test).
  const std::string& resourcesPath() const { return resourcesPath_; }
  // A scratch folder outside the documents folder.
  const std::string& scratchPath() const { return scratchPath_; }

  // Runs the main-queue tasks that are due. Returns how many ran.
  std::size_t pump();
  // Moves the clock on by `seconds`, running each main-queue task as its time comes (with the
  // clock at that time), then pumps.
  void advance(double seconds);

 private:
  std::unique_ptr<TempDir> root_;
  std::string documentsPath_;
  std::string resourcesPath_;
  std::string scratchPath_;
  std::shared_ptr<wrenfeather::platform::ManualClock> clock_;
  std::shared_ptr<wrenfeather::platform::LinuxFileSystem> fileSystem_;
  std::shared_ptr<wrenfeather::platform::LinuxDevice> device_;
  std::shared_ptr<wrenfeather::platform::SimApplication> app_;
  std::shared_ptr<wrenfeather::platform::PlistBundle> bundle_;
  std::shared_ptr<wrenfeather::platform::CapturingSystemLog> systemLog_;
};
