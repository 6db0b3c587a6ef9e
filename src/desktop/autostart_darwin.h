// The macOS login item: a launchd job in ~/Library/LaunchAgents that starts the agent at load and
// keeps it running, loaded with "launchctl load". Plain POSIX, so it builds and is tested anywhere.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::desktop::launchd {

// The 16-line property list of the job for `executable`, with "&", "<" and ">" escaped; fails
// with unwritablePathError when the path is not UTF-8 or holds a character XML 1.0 cannot carry.
std::expected<std::string, Error> plistText(std::string_view executable);

// Writes the job file for the running program and loads it; the failure for start-up to print.
std::optional<Error> EnsureAutostart();

}  // namespace kestrow::desktop::launchd
