// Running other programs: streams on the null device, the bounded wait, and no zombie left behind.
#include "desktop/run_command.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kestrow {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True once no process, zombie or not, holds `pid` (waits up to 3 s).
bool goneSoon(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrow-run-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(RunCommandTest, StreamsAreTheNullDeviceAndSignalsTheDefaults) {
  // The agent ignores SIGPIPE; the command must not inherit that.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::string report = root_ + "/report";
  // Each line is read from the shell's own /proc entry: its streams and its ignored-signal mask.
  std::string script =
      "s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done; sed -n 's/^SigIgn:\t//p' /proc/$$/status); "
      "echo \"$s\" > " + report;
  auto check = [&] {
    std::string text = readFile(report);
    EXPECT_EQ(text.substr(0, 30), "/dev/null\n/dev/null\n/dev/null\n");
    unsigned long long ignored = std::stoull(text.substr(30), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
  };
  runWaiting({"sh", "-c", script}, std::chrono::seconds(10));
  check();

  std::filesystem::remove(report);
  pid_t pid = runDetached({"sh", "-c", script});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(goneSoon(pid));
  check();
  ::signal(SIGPIPE, previous);
}

TEST_F(RunCommandTest, WaitIsBoundedAndKillsWhatTheCommandStarted) {
  // The shell records its own id and that of a sleep it starts, then waits for the sleep.
  std::string ids = root_ + "/ids";
  auto started = std::chrono::steady_clock::now();
  runWaiting({"sh", "-c", "sleep 60 & echo $$ $! > " + ids + "; wait"}, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  pid_t shell = 0, sleeper = 0;
  std::ifstream(ids) >> shell >> sleeper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  // The shell is reaped by the wait; the sleep is killed with its process group.
  EXPECT_EQ(::kill(shell, 0), -1);
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 300 && ::kill(sleeper, 0) == 0; ++i) {
    // Killed but perhaps not yet reaped by whoever inherited it: a zombie no longer runs.
    std::string state = readFile("/proc/" + std::to_string(sleeper) + "/stat");
    if (state.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string state = readFile("/proc/" + std::to_string(sleeper) + "/stat");
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

TEST_F(RunCommandTest, CommandsThatEndOrCannotStartLeaveNoChild) {
  runWaiting({"sh", "-c", "exit 7"}, std::chrono::seconds(10));
  runWaiting({"kestrow-no-such-command"}, std::chrono::seconds(10));
  EXPECT_EQ(runDetached({"kestrow-no-such-command", "x"}), -1);
  runWaiting({}, std::chrono::seconds(10));
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kestrow
