// The login item of the system the agent is built for: the launchd job on macOS, the systemd user
// unit elsewhere. The build compiles exactly one of system_autostart_darwin.cpp and
// system_autostart_linux.cpp, as it picks the platform layer's files; both login items themselves
// are built everywhere, so that their text rules are tested on every system.
#pragma once

#include <optional>

#include "core/os/error.h"

namespace kestrow::desktop {

// Writes this system's login item for the running program and registers it; the failure for
// start-up to print.
std::optional<Error> EnsureAutostart();

}  // namespace kestrow::desktop
