#include "support/orphan_start.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow::testing {

namespace {

// The exit status of a process that ended, or 128 plus the signal that ended it.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

bool canStartOrphans() { return ::geteuid() == 0; }

pid_t startOrphanedLater(const std::function<void()>& runProgram, const std::string& parentEndsOnce) {
  const pid_t outer = ::fork();
  if (outer != 0) return outer;
  // The namespace's first process is the next child of this one.
  if (::unshare(CLONE_NEWPID) != 0) ::_exit(125);
  const pid_t first = ::fork();
  if (first < 0) ::_exit(125);
  if (first > 0) {
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(exitStatusOf(status));
  }
  // Process 1 of the namespace: ends with the process above, which takes the whole namespace down.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const pid_t parent = ::fork();
  if (parent == 0) {
    const pid_t program = ::fork();
    if (program == 0) runProgram();
    if (program < 0) ::_exit(125);
    while (::access(parentEndsOnce.c_str(), F_OK) != 0) ::usleep(10'000);
    ::_exit(0);
  }
  if (parent < 0) ::_exit(125);
  // Reaps the parent, then the program it leaves behind; passes on the program's status.
  int programStatus = 125 << 8;
  for (;;) {
    int status = 0;
    const pid_t ended = ::wait(&status);
    if (ended < 0) break;
    if (ended != parent) programStatus = status;
  }
  ::_exit(exitStatusOf(programStatus));
}

}  // namespace kestrow::testing
