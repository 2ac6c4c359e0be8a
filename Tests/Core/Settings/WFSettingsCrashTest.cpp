#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Settings/WFSettings.h"
#include "Platform/PropertyList.h"
#include "PlatformFixture.h"

extern char** environ;

namespace {

// Must match Tests/Tools/wf_settings_writer.cpp.
constexpr const char* kEntryKey = "WFCrashTestEntry";
constexpr std::size_t kFillLength = 16384;

// Kills go on until this many landed inside a write (a temporary file was left behind), within
// the limits below; missing the floor fails the test, since then it proved little.
constexpr int kMinMidWriteKills = 25;
constexpr int kMaxKills = 3000;
constexpr auto kMaxRealTime = std::chrono::seconds(60);

std::vector<std::string> temporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("WFLibSettings.plist.tmp-", 0) == 0) found.push_back(name);
  }
  return found;
}

std::string writerPath() {
  std::string folder;
  if (const char* dir = std::getenv("WF_TEST_BINARY_DIR")) {
    folder = dir;
  } else {
    std::vector<char> self(4096);
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
      folder.assign(self.data(), static_cast<std::size_t>(n));
      folder = folder.substr(0, folder.find_last_of('/'));
    }
  }
  return folder + "/wf_settings_writer";
}

// Reads exactly `size` bytes; false at end of file.
bool readFully(int fd, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class WFSettingsCrashTest : public PlatformFixture {};

// A writer killed at any moment leaves a settings file that parses and holds either the last
// value it reported as written or the one after it, whole. The temporary file a killed write
// leaves is removed by the next load.
TEST_F(WFSettingsCrashTest, KilledWriterLeavesTheOldOrTheNewValue) {
  const std::string writer = writerPath();
  ASSERT_EQ(access(writer.c_str(), X_OK), 0) << "missing helper program " << writer;
  const std::string settingsPath = documentsPath() + "/WFLibSettings.plist";

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto started = std::chrono::steady_clock::now();

  int kills = 0;
  int midWrite = 0;
  for (; midWrite < kMinMidWriteKills && kills < kMaxKills &&
         std::chrono::steady_clock::now() - started < kMaxRealTime;
       ++kills) {
    const int kill = kills;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string folder = documentsPath();
    char* argv[] = {const_cast<char*>(writer.c_str()), folder.data(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, writer.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0);

    // Let it complete a few writes, then kill it at a random point of the next cycle. The cycle
    // is measured, not assumed: under a sanitizer building the value takes longer than writing
    // it, and a fixed delay would always land before the write.
    std::int64_t reported = 0;
    bool alive = true;
    auto lastReport = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration cycle{};
    for (unsigned i = 0, n = 2 + random() % 3; i < n && alive; ++i) {
      alive = readFully(fds[0], &reported, sizeof reported);
      const auto now = std::chrono::steady_clock::now();
      cycle = now - lastReport;
      lastReport = now;
    }
    std::uniform_int_distribution<std::int64_t> delay(0, cycle.count());
    std::this_thread::sleep_until(lastReport + std::chrono::steady_clock::duration(delay(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (std::int64_t more = 0; readFully(fds[0], &more, sizeof more);) reported = more;
    close(fds[0]);
    ASSERT_TRUE(alive) << "the writer ended before it was killed";
    ASSERT_TRUE(WIFSIGNALED(status));

    // The writer's own load removed what the one before it left; at most its own is there.
    const auto left = temporaryFiles(documentsPath());
    ASSERT_LE(left.size(), 1u) << "stale temporary files survived a load";
    if (!left.empty()) ++midWrite;

    std::ifstream in(settingsPath, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto parsed = wrenfeather::platform::parsePropertyList(bytes);
    ASSERT_TRUE(parsed && parsed->is_object()) << "unreadable settings file after kill " << kill;
    auto entry = parsed->find(kEntryKey);
    ASSERT_TRUE(entry != parsed->end() && entry->is_object());
    std::int64_t seq = entry->value("seq", std::int64_t{-1});
    ASSERT_TRUE(seq == reported || seq == reported + 1)
        << "file holds " << seq << ", last reported write " << reported;
    std::string fill = entry->value("fill", std::string());
    ASSERT_EQ(fill, std::string(kFillLength, seq % 2 ? 'A' : 'B'));
  }
  EXPECT_GE(midWrite, kMinMidWriteKills)
      << "only " << midWrite << " of " << kills << " kills landed inside a write";

  WFSettings settings;
  EXPECT_TRUE(temporaryFiles(documentsPath()).empty());
  EXPECT_TRUE(settings.getSettingsValueForKey(kEntryKey));
}

}  // namespace
