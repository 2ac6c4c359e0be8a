/*
 * Builds a fresh set of ports for each test, keeps typed pointers to them beside the shared ones,
 * and moves simulated time through Dispatch. Folders are made first, because the file system and
 * the bundle are constructed with their paths.
 */
#include "PlatformFixture.h"

#include <filesystem>

#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemLog.h"

void PlatformFixture::SetUp() {
  platform::Dispatch::setMainThread();
  clock_ = std::make_shared<platform::ManualClock>();
  // The member and the shared clock are one object, so a test and the library read the same time.
  platform::Clock::setShared(clock_);

  root_ = std::make_unique<TempDir>("wf-test");
  documentsPath_ = root_->file("Documents");
  resourcesPath_ = root_->file("Resources");
  scratchPath_ = root_->file("Scratch");
  for (const auto* folder : {&documentsPath_, &resourcesPath_, &scratchPath_}) {
    std::filesystem::create_directories(*folder);
  }

  fileSystem_ = std::make_shared<platform::LinuxFileSystem>(documentsPath_);
  platform::FileSystem::setShared(fileSystem_);
  device_ = std::make_shared<platform::LinuxDevice>();
  platform::Device::setCurrent(device_);
  app_ = std::make_shared<platform::SimApplication>();
  platform::Application::setShared(app_);
  bundle_ = std::make_shared<platform::PlistBundle>(nlohmann::json::object(), resourcesPath_);
  platform::Bundle::setMain(bundle_);
  systemLog_ = std::make_shared<platform::CapturingSystemLog>();
  platform::SystemLog::setShared(systemLog_);
}

void PlatformFixture::TearDown() {
  // Must come before the folders go, as tasks still queued may use files in them.
  pump();
  root_.reset();
}

std::string PlatformFixture::documentsFile(const std::string& name) const {
  return platform::joinPath(documentsPath_, name);
}

std::size_t PlatformFixture::pump() { return platform::Dispatch::runUntilIdle(); }

void PlatformFixture::advance(double seconds) {
  platform::Dispatch::runFor(seconds);
  // Picks up work still due at the final reading.
  pump();
}
