#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Linux/LinuxSystemLog.h"
#include "Platform/SystemLog.h"

namespace wrenfeather::platform {
namespace {

TEST(SystemLogTest, SharedIsTheLinuxLogUntilReplaced) {
  SystemLog::setShared(nullptr);  // null brings the default back
  EXPECT_NE(std::dynamic_pointer_cast<LinuxSystemLog>(SystemLog::shared()), nullptr);
}

TEST(SystemLogTest, ConsoleLinesReachStderrWholeFromManyThreads) {
  LinuxSystemLog log;
  const std::string line(5000, 'x');  // longer than a pipe's atomic write
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) log.consoleLog(line);
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string out = ::testing::internal::GetCapturedStderr();

  std::size_t lines = 0;
  std::size_t start = 0;
  // Each turn takes the text up to the next line break. start ends one past the last break, so it
  // equals the output's size only if nothing trails it.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(out.compare(start, end - start, line), 0) << "line " << lines << " is torn";
    ++lines;
  }
  EXPECT_EQ(start, out.size()) << "every line ends with a line break";
  // 4 threads times 20 lines each.
  EXPECT_EQ(lines, 80u);
}

// Unified-log lines also reach stderr when asked for, so a developer at a terminal sees them.
TEST(SystemLogTest, UnifiedLinesAreCopiedToStderrWhenWanted) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy);
    LinuxSystemLog log(copy);
    ::testing::internal::CaptureStderr();
    log.unifiedLog(LogType::Info, "com.wrenfeather.sdk", "WF", "first\n{\"a\":1}");
    log.unifiedLog(LogType::Error, "com.wrenfeather.sdk", "WF", "second");
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The prefix comes once per call: the second line of the first message follows bare, and one
    // line break closes each message.
    EXPECT_EQ(out, copy ? "[com.wrenfeather.sdk:WF] info: first\n{\"a\":1}\n"
                          "[com.wrenfeather.sdk:WF] error: second\n"
                        : "");
  }
  ASSERT_EQ(setenv("WRENFEATHER_LOG_STDERR", "1", 1), 0);
  EXPECT_TRUE(LinuxSystemLog::stderrWanted());
  EXPECT_TRUE(LinuxSystemLog().copiesUnifiedLogToStderr());
  ASSERT_EQ(setenv("WRENFEATHER_LOG_STDERR", "0", 1), 0);
  // With "0" the answer is that of the terminal check, so the expected value depends on where the
  // tests run.
  EXPECT_EQ(LinuxSystemLog::stderrWanted(), isatty(STDERR_FILENO) == 1);
}

}  // namespace
}  // namespace wrenfeather::platform
