// The text rules behind the platform facts, apart from the environment they read, so that the
// rules of every operating system are compiled and tested on any of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow::platform::rules {

// `home`, "/" and `name`, with the slashes that end `home` dropped first; empty for an empty home.
std::string underHome(std::string_view home, std::string_view name);

// macOS: "Library/Application Support" under the home folder.
std::string darwinConfigFolder(std::string_view home);
// macOS: volumes are mounted in /Volumes.
std::vector<std::string> darwinVolumeFolders();

// Linux: `xdgConfigHome` when it is an absolute path, else ".config" under the home folder.
std::string linuxConfigFolder(std::string_view xdgConfigHome, std::string_view home);
// Linux: /media/USER then /run/media/USER; none for an empty user name.
std::vector<std::string> linuxVolumeFolders(std::string_view user);

}  // namespace kestrow::platform::rules
