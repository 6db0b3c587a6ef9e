#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"
#include "desktop/platform.h"

namespace kestrow::platform {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

std::string userConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  std::string home = homeFolder();
  if (home.empty()) return {};
  return paths::join(home, ".config");
}

std::vector<std::string> volumeFolders() {
  std::string user;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    user = found->pw_name;
  } else if (const char* fromEnvironment = std::getenv("USER")) {
    user = fromEnvironment;
  }
  if (user.empty()) return {};
  return {paths::join("/media", user), paths::join("/run/media", user)};
}

}  // namespace kestrow::platform
