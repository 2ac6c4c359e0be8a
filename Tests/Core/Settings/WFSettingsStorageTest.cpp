#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Core/Logging/WFLog.h"
#include "Core/Settings/WFSettings.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/Linux/LinuxFileSystem.h"
#include "PlatformFixture.h"
#include "PowerCutFileSystem.h"
#include "RecordingLogger.h"
#include "TempDir.h"

namespace {

constexpr const char* kFileName = "WFLibSettings.plist";

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Root reads and writes whatever the modes say; take that away from this thread (the one that
// runs the store) so permission faults are real faults. False with the reason when impossible.
bool dropPermissionOverride(std::string& why) {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    why = errnoText("capget");
    return false;
  }
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  if (syscall(SYS_capset, &header, data) != 0) {
    why = errnoText("capset");
    return false;
  }
  return true;
}

// A fault of the storage under the settings file. `arm` runs once a good file is in place (false
// with a reason when the machine cannot make the fault); `lift` ends the fault.
struct StorageFault {
  const char* name;
  bool atLoad;         // the file cannot be read at load (otherwise: writes fail)
  const char* reason;  // what the ERROR line names
  std::function<bool(const std::string& folder, std::string& why)> arm;
  std::function<void(const std::string& folder)> lift;
};

void PrintTo(const StorageFault& fault, std::ostream* out) { *out << fault.name; }

std::vector<int>& heldDescriptors() {
  static std::vector<int> held;
  return held;
}
rlimit& savedFileLimit() {
  static rlimit saved{};
  return saved;
}

const StorageFault kStorageFaults[] = {
    {"DescriptorsExhaustedAtLoad", true, "Too many open files",
     [](const std::string&, std::string& why) {
       if (getrlimit(RLIMIT_NOFILE, &savedFileLimit()) != 0) {
         why = errnoText("getrlimit");
         return false;
       }
       rlimit few = savedFileLimit();
       few.rlim_cur = 64;
       if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
         why = errnoText("setrlimit");
         return false;
       }
       for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
         heldDescriptors().push_back(fd);
       }
       return true;
     },
     [](const std::string&) {
       for (int fd : heldDescriptors()) ::close(fd);
       heldDescriptors().clear();
       setrlimit(RLIMIT_NOFILE, &savedFileLimit());
     }},
    {"UnreadableFile", true, "Permission denied",
     [](const std::string& folder, std::string& why) {
       return dropPermissionOverride(why) && chmod((folder + "/" + kFileName).c_str(), 0) == 0;
     },
     [](const std::string& folder) { chmod((folder + "/" + kFileName).c_str(), 0600); }},
    {"ReadOnlyFolder", false, "Permission denied",
     [](const std::string& folder, std::string& why) {
       return dropPermissionOverride(why) && chmod(folder.c_str(), 0500) == 0;
     },
     [](const std::string& folder) { chmod(folder.c_str(), 0700); }},
    {"FullDisk", false, "No space left on device",
     [](const std::string& folder, std::string& why) {
       // Fill the small file system the folder was mounted on; see SetUp.
       std::ofstream filler(folder + "/filler", std::ios::binary);
       const std::string block(4096, 'f');
       while (filler.write(block.data(), block.size())) filler.flush();
       return true;
     },
     [](const std::string& folder) { std::filesystem::remove(folder + "/filler"); }},
};

class WFSettingsStorageFaultTest : public PlatformFixture,
                                   public ::testing::WithParamInterface<StorageFault> {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    folder_ = std::make_unique<TempDir>("wf-storage");
    if (std::string(GetParam().name) == "FullDisk") {
      // A private mount namespace, so the small file system is seen by this process alone.
      // Must happen before the logger starts its thread.
      if (unshare(CLONE_NEWNS) != 0) {
        skipReason_ = errnoText("cannot make a private mount namespace (unshare)");
      } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        skipReason_ = errnoText("cannot make mounts private");
      } else if (mount("tmpfs", folder_->path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        skipReason_ = errnoText("cannot mount a small tmpfs");
      }
    }
    logger_ = RecordingLogger::install();
  }
  void TearDown() override {
    GetParam().lift(folder_->path());
    if (std::string(GetParam().name) == "FullDisk") umount2(folder_->path().c_str(), MNT_DETACH);
    folder_.reset();
    PlatformFixture::TearDown();
  }

  std::unique_ptr<WFSettings> open() const {
    return std::make_unique<WFSettings>(
        std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder_->path()),
        wrenfeather::platform::Device::current(), wrenfeather::platform::Clock::shared());
  }
  std::string settingsPath() const { return folder_->file(kFileName); }

  std::unique_ptr<TempDir> folder_;
  std::string skipReason_;
  std::shared_ptr<RecordingLogger> logger_;
};

// A storage fault never costs the stored file: its bytes stay as they were, nothing temporary is
// left, the log says what went wrong, and the next start-up after the fault finds the identity.
TEST_P(WFSettingsStorageFaultTest, KeepsTheFileAndTheIdentity) {
  const StorageFault& fault = GetParam();
  if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
  std::string trackingId, deviceId;
  {
    auto settings = open();
    trackingId = settings->trackingId();
    deviceId = settings->deviceId();
    settings->setPhash(std::string("before"));
  }
  const auto goodBytes = readBytes(settingsPath());
  const auto goodEntries = folderEntries(folder_->path());

  // Deliver a line to every sink before the fault: the undefined-behaviour sanitizer's first
  // dynamic-type check of a sink was seen to misfire while descriptors are exhausted.
  WFLogMessage(WFLogLevelDebug, "before the fault");
  WFLog::sharedInstance()->flush();
  std::string why;
  if (!fault.arm(folder_->path(), why)) GTEST_SKIP() << "cannot make the fault: " << why;
  {
    auto settings = open();
    if (fault.atLoad) {
      // Whatever happens next in this process, the unread file is not written over.
      fault.lift(folder_->path());
      EXPECT_EQ(settings->phash(), std::nullopt);
      const auto errors = logger_->messages(WFLogLevelError, "Settings file");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(
          errors[0].rfind(std::string("Settings file ") + kFileName + " could not be read (", 0),
          0u)
          << errors[0];
      EXPECT_NE(errors[0].find(fault.reason), std::string::npos) << errors[0];
    } else {
      EXPECT_EQ(settings->phash(), "before");
    }
    settings->trackingId();
    settings->setPhash(std::string("during"));
    settings->setSessionCount(5);
    EXPECT_EQ(settings->phash(), "during") << "memory keeps the change";
    if (!fault.atLoad) {
      const auto errors = logger_->messages(WFLogLevelError, "Settings file");
      ASSERT_EQ(errors.size(), 1u) << "one ERROR however many writes fail";
      EXPECT_EQ(
          errors[0].rfind(std::string("Settings file ") + kFileName + " could not be written (", 0),
          0u)
          << errors[0];
      EXPECT_NE(errors[0].find(fault.reason), std::string::npos) << errors[0];
    }
    fault.lift(folder_->path());
    EXPECT_EQ(readBytes(settingsPath()), goodBytes);
    EXPECT_EQ(folderEntries(folder_->path()), goodEntries) << "no temporary file is left";
    if (!fault.atLoad) {
      settings->setPhash(std::string("after"));
      EXPECT_TRUE(logger_->has(WFLogLevelError, std::string("Settings file ") + kFileName +
                                                    " could be written again; it holds every "
                                                    "change"));
    }
  }
  auto restarted = open();
  EXPECT_EQ(restarted->trackingId(), trackingId);
  EXPECT_EQ(restarted->deviceId(), deviceId);
  EXPECT_EQ(restarted->phash(), fault.atLoad ? "before" : "after");
  if (!fault.atLoad) {
    EXPECT_EQ(restarted->sessionCount(), 5) << "the recovered write carried it";
  }
}

INSTANTIATE_TEST_SUITE_P(StorageFaults, WFSettingsStorageFaultTest,
                         ::testing::ValuesIn(kStorageFaults),
                         [](const auto& info) { return std::string(info.param.name); });

class WFSettingsPowerCutTest : public PlatformFixture {};

// Whatever step of a write the power goes at, the store that comes back up holds the old value
// or the new one (the new one once the folder was synced), and the killed write's temporary file
// is gone after the load.
TEST_F(WFSettingsPowerCutTest, EveryCutLeavesTheOldOrTheNewValue) {
  using Step = wrenfeather::platform::LinuxFileSystem::WriteStep;
  const struct {
    Step step;
    bool durable;  // the new value must have survived
  } cuts[] = {{Step::CreatedTemporary, false},
              {Step::WroteTemporary, false},
              {Step::SyncedTemporary, false},
              {Step::Renamed, false},
              {Step::SyncedFolder, true}};
  TempDir folder("wf-power");
  auto files = std::make_shared<PowerCutFileSystem>(folder.path());
  for (const auto& cut : cuts) {
    SCOPED_TRACE(static_cast<int>(cut.step));
    {
      WFSettings settings(files, nullptr, nullptr);
      settings.setPhash(std::string("old"));
      files->cutAfter(cut.step);
      settings.setPhash(std::string("new"));
      EXPECT_EQ(files->steps().back(), cut.step);
    }
    files->powerCut();
    WFSettings restarted(std::make_shared<wrenfeather::platform::LinuxFileSystem>(folder.path()),
                         nullptr, nullptr);
    const auto phash = restarted.phash();
    ASSERT_TRUE(phash == "old" || phash == "new") << phash.value_or("(nothing)");
    if (cut.durable) {
      EXPECT_EQ(phash, "new");
    }
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{kFileName});
  }
  // A write that skips the data sync before the rename is what this must catch: the model keeps
  // the name but not the data, and the file comes back empty.
  const std::vector<Step> whole = {Step::CreatedTemporary, Step::WroteTemporary,
                                   Step::SyncedTemporary, Step::Renamed, Step::SyncedFolder};
  WFSettings settings(files, nullptr, nullptr);
  settings.setPhash(std::string("seen"));
  EXPECT_EQ(files->steps(), whole);
}

}  // namespace
