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

}  // namespace kestrow::platform
