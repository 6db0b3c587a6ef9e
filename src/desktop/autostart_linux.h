// The Linux login item: a systemd user unit in the user configuration folder's systemd/user that
// starts the agent with the user's session and restarts it, enabled with "systemctl --user enable".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::desktop::systemd {

// The unit's file name: the job label and ".service".
std::string unitName();

// The unit file for `executable`, quoted in ExecStart with each "%" doubled ("$" stays as it is).
// Fails with unwritablePathError when the path holds "\", "\"" or "'", which systemd refuses in an
// executable path however they are escaped, or a control character, which the unit file cannot hold.
std::expected<std::string, Error> unitText(std::string_view executable);

// Writes the unit for the running program and enables it; the failure for start-up to print.
std::optional<Error> EnsureAutostart();

}  // namespace kestrow::desktop::systemd
