// Registering the agent as a login item, the procedure every platform shares: name the program,
// write its definition file under the home folder, hand the file to the service manager. The
// platforms supply the file's content, place and the registering command (autostart_darwin,
// autostart_linux).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/error.h"

namespace kestrow::desktop {

// The service manager's name for the agent's job.
inline constexpr std::string_view loginItemLabel = "com.dravemont.qtbkestrowagent";

// The failure of a definition that cannot hold the executable path.
Error unwritablePathError();

struct LoginItemFormat {
  // The definition for the executable path, or unwritablePathError.
  std::expected<std::string, Error> (*content)(std::string_view executable);
  // The folder that holds the definition, given a non-empty home folder.
  std::string (*folder)(const std::string& home);
  std::string_view fileName;
  // The command that registers the definition stored at `file`.
  std::vector<std::string> (*registerCommand)(const std::string& file);
};

// In this order, the first failure ending it: the executable path; the definition's content;
// HOME ("$HOME is not defined" when unset or empty); the folder with its parents (0755); the file,
// created 0644 or truncated, written in one piece and closed; then the command, waited for at most
// config::commandWaitSeconds, its outcome ignored. Nothing is undone after a failure.
std::optional<Error> installLoginItem(const LoginItemFormat& format);

}  // namespace kestrow::desktop
