#include "desktop/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/fence.h"
#include "core/sys.h"

extern char** environ;

namespace kestrow {

namespace {

// The spawn settings, released when they go out of scope.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    for (int fd : {0, 1, 2}) {
      ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The agent ignores SIGPIPE, and ignored signals survive exec: give the command the defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  pid_t spawn(const std::vector<std::string>& command) {
    if (command.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), environ) != 0) return -1;
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Waits for `pid`, retrying after signals; with `noHang`, true when it has ended.
bool reap(pid_t pid, bool noHang) {
  int status;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, noHang ? WNOHANG : 0);
  } while (result == -1 && errno == EINTR);
  // A child that cannot be waited for (already reaped elsewhere) counts as ended.
  return result != 0;
}

// Waits until `pid` ends or `deadline` passes; true when it has ended. A process descriptor wakes
// the wait the moment the command ends; where the system has none, the wait polls.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    sys::Fd process(descriptor);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ended{process.get(), POLLIN, 0};
      int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready > 0) return reap(pid, true);
      if (ready == 0) return reap(pid, true);
      if (errno != EINTR) break;
    }
  }
  auto pause = std::chrono::milliseconds(1);
  while (!reap(pid, true)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

void runWaiting(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  pid_t pid = SpawnSetup().spawn(command);
  if (pid < 0) return;
  if (waitUntil(pid, std::chrono::steady_clock::now() + limit)) return;
  // The command leads its own process group: end it together with anything it started.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  reap(pid, false);
}

pid_t runDetached(const std::vector<std::string>& command) {
  pid_t pid = SpawnSetup().spawn(command);
  if (pid < 0) return -1;
  try {
    std::thread([pid] { fenced("process reaper", [pid] { reap(pid, false); }); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the command still runs; once the agent ends, init reaps it.
  }
  return pid;
}

}  // namespace kestrow
