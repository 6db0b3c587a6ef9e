// Facts about the platform the agent runs on: the user's folders and the mounted volumes.
#pragma once

#include <string>
#include <vector>

namespace kestrow::platform {

// The home folder from HOME; empty when unset.
std::string homeFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither can be named.
std::string userConfigFolder();

// The folders whose sub-folders are the mounted volumes, in the order they are listed:
// /media/USER, then /run/media/USER (USER from the password database, else $USER).
std::vector<std::string> volumeFolders();

}  // namespace kestrow::platform
