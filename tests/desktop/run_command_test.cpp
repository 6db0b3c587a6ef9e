// Running other programs: streams on the null device, the bounded wait, and no zombie left behind.
#include "desktop/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/eventually.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::desktop {
namespace {

using testing::readFile;

// True once no process, zombie or not, holds `pid`.
bool goneSoon(pid_t pid) {
  return testing::eventually([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
}

class RunCommandTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_{"run"};
  const std::string& root_ = scratch_.path();
};

TEST_F(RunCommandTest, StreamsAreTheNullDeviceAndSignalsTheDefaults) {
  // The agent ignores SIGPIPE; the command must not inherit that.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  std::string report = root_ + "/report";
  // The shell compares each of its streams with the null device, then sends itself SIGPIPE: with
  // the default disposition it ends there, and only the streams line is written.
  std::string script =
      "s=; for fd in 0 1 2; do if [ /dev/fd/$fd -ef /dev/null ]; then s=\"$s null\"; else s=\"$s other\"; fi; done; "
      "echo \"streams$s\" > " + report + "; kill -s PIPE $$; echo 'SIGPIPE ignored' >> " + report;
  auto check = [&] { EXPECT_EQ(readFile(report), "streams null null null\n"); };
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
  // The shell records its own id and that of a sleep it starts, then waits for the sleep. The sleep
  // holds the writing end of a named pipe, which the system closes when the sleep ends: a killed
  // process lets go of its descriptors even while it waits, a zombie, to be reaped.
  std::string ids = root_ + "/ids", pipe = root_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto started = std::chrono::steady_clock::now();
  runWaiting({"sh", "-c", "(echo started; exec sleep 60) > " + pipe + " & echo $$ $! > " + ids + "; wait"},
             std::chrono::milliseconds(300));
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
  std::string heard;
  bool writerGone = false;
  for (int i = 0; i < 300 && !writerGone; ++i) {
    char buffer[64];
    ssize_t length = ::read(reader, buffer, sizeof buffer);
    if (length > 0) heard.append(buffer, static_cast<std::size_t>(length));
    writerGone = length == 0;  // end of stream: no process holds the writing end any more
    if (length < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(reader);
  EXPECT_EQ(heard, "started\n");
  EXPECT_TRUE(writerGone) << "the sleep " << sleeper << " still runs";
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
}  // namespace kestrow::desktop
