#include "desktop/run_command.h"

#include <system_error>
#include <thread>

#include "core/base/fence.h"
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
  try {
    std::thread([pid = *pid] { fenced("process reaper", [pid] { sys::reap(pid); }); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the command still runs; once the agent ends, init reaps it.
  }
  return *pid;
}

}  // namespace kestrow::desktop
