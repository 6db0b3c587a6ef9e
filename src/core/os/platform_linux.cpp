// The platform facts of Linux, and the settings in which it differs from macOS.
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>

#include "core/os/internal.h"
#include "core/os/platform.h"
#include "core/os/platform_rules.h"

namespace kestrow::platform {

std::string userConfigFolder() { return userConfigFolder(homeFolder()); }

std::string userConfigFolder(const std::string& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return rules::linuxConfigFolder(xdg ? xdg : "", home);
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
  return rules::linuxVolumeFolders(user);
}

std::string startedProgramPath() {
  // The path handed to execve, kept by the kernel in the auxiliary vector.
  const char* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return path ? std::string(path) : std::string();
}

const char* openerCommand() { return "xdg-open"; }

}  // namespace kestrow::platform

namespace kestrow::sys {

// The field's name is Linux's own; the portable build reads it here too.
std::int64_t modSeconds(const Stat& st) { return platform::rules::floorSeconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

}  // namespace kestrow::sys

namespace kestrow::sys::detail {

rlim_t openFileCeiling(rlim_t hardLimit) { return hardLimit; }

// Accepted sockets are close-on-exec from accept4 on, and sends pass MSG_NOSIGNAL: nothing to add.
void prepareAcceptedSocket(int) {}

short extraSpawnFlags() { return 0; }

}  // namespace kestrow::sys::detail
