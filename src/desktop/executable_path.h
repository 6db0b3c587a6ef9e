// The absolute path of the agent's program file as the login item names it: the path the system
// started it by, made absolute against the working directory at process start, links unresolved.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::desktop {

// The running program's path by the rule below, or why it cannot be named.
std::expected<std::string, Error> executablePath();

// The rule: an empty `started` fails with "cannot find executable path"; an absolute one (beginning
// with "/", on Windows with a drive: wire::isAbsolute) is used unchanged; otherwise `startDirectory` (or its failure), "/" and `started` without one leading
// "./" (kept when it is the whole path), joined without cleaning.
std::expected<std::string, Error> absoluteStartPath(std::string_view started,
                                                    const std::expected<std::string, Error>& startDirectory);

}  // namespace kestrow::desktop
