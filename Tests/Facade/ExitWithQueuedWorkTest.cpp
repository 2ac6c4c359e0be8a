// A host may return from main while the library's queues still hold work: every static those
// queues reach must outlive the exit handlers. Built with a sanitizer, the child's exit status
// shows any use of a destroyed one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FacadeFixture.h"

extern char** environ;

namespace {

std::string toolPath() {
  std::string folder;
  if (const char* dir = std::getenv("WF_TEST_BINARY_DIR")) {
    folder = dir;
  } else {
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n > 0) {
      folder.assign(self.data(), static_cast<std::size_t>(n));
      folder = folder.substr(0, folder.find_last_of('/'));
    }
  }
  return folder + "/wf_exit_with_queued_work";
}

// Waits for the child for at most `seconds`; a child that has not ended by then is killed, so a
// hang at exit (a destroyed lock, a queue waiting on a dead thread) fails here instead of at the
// runner's time-out. Returns false when the child had to be killed.
bool waitForChild(pid_t pid, int seconds, int& status) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (fd >= 0) {
    pollfd ready{fd, POLLIN, 0};
    int polled = 0;
    do {
      polled = poll(&ready, 1, seconds * 1000);
    } while (polled < 0 && errno == EINTR);
    close(fd);
    if (polled == 0) {
      kill(pid, SIGKILL);
      ended = false;
    }
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended;
}

using ExitWithQueuedWorkTest = FacadeFixture;

TEST_F(ExitWithQueuedWorkTest, ReturningFromMainWithWorkInEveryQueueExitsCleanly) {
  const std::string tool = toolPath();
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  // The exit races the queues: a few runs give each static several chances to be reached.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const std::string folder = scratchPath() + "/run-" + std::to_string(run);
    std::filesystem::create_directories(folder);
    const std::string errors = folder + "/stderr.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string base = standIn_.baseUrl();
    std::string rounds = "200";
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(folder.c_str()), base.data(),
                    rounds.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // Sanitizer builds take a few seconds per run; a minute means the exit hangs.
    const bool ended = waitForChild(pid, 60, status);

    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(ended) << "still running a minute after returning from main\n" << text.str();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text.str();
    EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
    EXPECT_EQ(text.str().find("Sanitizer"), std::string::npos) << text.str();
  }
}

}  // namespace
