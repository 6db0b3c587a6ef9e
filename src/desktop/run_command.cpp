#include "desktop/run_command.h"

#include "core/base/thread_start.h"
#include "core/os/process.h"

namespace kestrow::desktop {

void runWaiting(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  auto pid = sys::spawn(command);
  if (!pid) return;
  if (sys::waitUntil(*pid, std::chrono::steady_clock::now() + limit)) return;
  // The command leads its own process group: end it together with anything it started.
  sys::killGroup(*pid);
  sys::reap(*pid);
}

sys::ProcessId runDetached(const std::vector<std::string>& command) {
  auto pid = sys::spawn(command);
  if (!pid) return -1;
  // Without a thread for the wait the command still runs; once the agent ends, init reaps it.
  (void)startDetached("process reaper", [pid = *pid] { sys::reap(pid); });
  return *pid;
}

}  // namespace kestrow::desktop
