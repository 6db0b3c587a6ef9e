// The process calls that are the same on every POSIX system.
#include "core/os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/os/posix/internal.h"

// Starts a command as a child process with its standard streams on /dev/null, then lets callers
// poll for it, wait for it or kill it by the pid that spawn returned. Each child leads a process
// group of its own, which is what lets killGroup reach the processes it started as well. An ended
// child stays a zombie until reapIfEnded, pollUntilEnded or reap collects it.
extern char** environ;

namespace kestrow::sys {

using detail::retry;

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
    // A blocked-signal mask also survives exec, so the child starts with nothing blocked.
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                                POSIX_SPAWN_SETPGROUP | detail::extraSpawnFlags()));
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  std::expected<pid_t, Error> spawn(const std::vector<std::string>& command) {
    if (command.empty()) return std::unexpected(sysError("spawn", "", EINVAL));
    std::vector<char*> argv;
    // The pointers borrow the strings of `command`, which outlive the call.
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error code itself, so errno is not consulted.
    int failure = ::posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), environ);
    if (failure != 0) return std::unexpected(sysError("spawn", command[0], failure));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::expected<pid_t, Error> spawn(const std::vector<std::string>& command) { return SpawnSetup().spawn(command); }

namespace detail {

// With WNOHANG, waitpid gives 0 while the child still runs, its pid once reaped and -1 on failure.
bool reapIfEnded(pid_t pid) {
  int status;
  // A child that cannot be waited for (already reaped elsewhere) counts as ended.
  return retry([&] { return ::waitpid(pid, &status, WNOHANG); }) != 0;
}

bool pollUntilEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (!reapIfEnded(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, since 64 is capped.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace detail

void reap(pid_t pid) {
  int status;
  retry([&] { return ::waitpid(pid, &status, 0); });
}

void killGroup(pid_t pid) {
  // A negative pid addresses the whole group; if that fails, the process alone is tried.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
void exitNow(int status) { ::_exit(status); }

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void waitForever() {
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace kestrow::sys
