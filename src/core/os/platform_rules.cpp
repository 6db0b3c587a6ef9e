#include "core/os/platform_rules.h"

#include <cerrno>

namespace kestrow::platform::rules {

std::string underHome(std::string_view home, std::string_view name) {
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  std::string path(home);
  if (path != "/") path.push_back('/');
  return path.append(name);
}

std::string darwinConfigFolder(std::string_view home) { return underHome(home, "Library/Application Support"); }

std::vector<std::string> darwinVolumeFolders() { return {"/Volumes"}; }

std::string darwinOpenReason(int code, std::string_view systemText) {
  if (code == EPERM) {
    return std::string(systemText) +
           " (where macOS's privacy protection refuses it, allow the agent under System Settings \u203a "
           "Privacy & Security \u203a Files and Folders, or Full Disk Access)";
  }
  if (code == EDEADLK) {
    return std::string(systemText) +
           " (the file is in the cloud and not downloaded to this Mac: download it first, in Finder)";
  }
  return {};
}

std::string linuxConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  if (xdgConfigHome.starts_with('/')) return std::string(xdgConfigHome);
  return underHome(home, ".config");
}

std::vector<std::string> linuxVolumeFolders(std::string_view user) {
  if (user.empty()) return {};
  return {"/media/" + std::string(user), "/run/media/" + std::string(user)};
}

}  // namespace kestrow::platform::rules
