// The platform facts of Linux and the other systems that are not macOS.
#ifndef __APPLE__

#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"
#include "desktop/platform.h"

namespace kestrow::platform {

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

std::string startedProgramPath() {
  // The path handed to execve, kept by the kernel in the auxiliary vector.
  const char* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return path ? std::string(path) : std::string();
}

}  // namespace kestrow::platform

#endif
