// Running another program found through PATH, its standard input, output and error on the null
// device, its signal dispositions and mask back to the defaults, in a process group of its own.
// Nothing it prints and no exit status reaches the caller, and no child is left a zombie.
#pragma once

#include "core/os/identities.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestrow::desktop {

// Runs `command` (program name first) and waits for it to end, at most `limit`: past that its
// process group is killed and the command reaped. Returns at once when it cannot be started.
void runWaiting(const std::vector<std::string>& command, std::chrono::milliseconds limit);

// Starts `command` and returns at once; a background thread reaps it when it ends. Returns its
// process id, or -1 when it could not be started.
sys::ProcessId runDetached(const std::vector<std::string>& command);

}  // namespace kestrow::desktop
