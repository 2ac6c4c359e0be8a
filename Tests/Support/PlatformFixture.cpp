#include "PlatformFixture.h"

#include <filesystem>

#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemLog.h"

void PlatformFixture::SetUp() {
  wrenfeather::platform::Dispatch::setMainThread();
  clock_ = std::make_shared<wrenfeather::platform::ManualClock>();
  wrenfeather::platform::Clock::setShared(clock_);

  root_ = std::make_unique<TempDir>("wf-test");
  documentsPath_ = root_->file("Documents");
  resourcesPath_ = root_->file("Resources");
  scratchPath_ = root_->file("Scratch");
  for (const auto* folder : {&documentsPath_, &resourcesPath_, &scratchPath_}) {
    std::filesystem::create_directories(*folder);
  }

  fileSystem_ = std::make_shared<wrenfeather::platform::LinuxFileSystem>(documentsPath_);
  wrenfeather::platform::FileSystem::setShared(fileSystem_);
  device_ = std::make_shared<wrenfeather::platform::LinuxDevice>();
  wrenfeather::platform::Device::setCurrent(device_);
  app_ = std::make_shared<wrenfeather::platform::SimApplication>();
  wrenfeather::platform::Application::setShared(app_);
  bundle_ = std::make_shared<wrenfeather::platform::PlistBundle>(nlohmann::json::object(),
                                                                 resourcesPath_);
  wrenfeather::platform::Bundle::setMain(bundle_);
  systemLog_ = std::make_shared<wrenfeather::platform::CapturingSystemLog>();
  wrenfeather::platform::SystemLog::setShared(systemLog_);
}

void PlatformFixture::TearDown() {
  // Must come before the folders go, as tasks still queued may use files in them.
  pump();
  root_.reset();
}

std::string PlatformFixture::documentsFile(const std::string& name) const {
  return wrenfeather::platform::joinPath(documentsPath_, name);
}

std::size_t PlatformFixture::pump() { return wrenfeather::platform::Dispatch::runUntilIdle(); }

void PlatformFixture::advance(double seconds) {
  wrenfeather::platform::Dispatch::runFor(seconds);
  pump();
}
