// The platform facts of macOS, and the settings in which it differs from Linux: the kernel's own
// open-file ceiling, no SIGPIPE from an accepted socket, and children that inherit no descriptor.
#include <limits.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

#include "core/os/internal.h"
#include "core/os/platform.h"
#include "core/os/platform_rules.h"

namespace kestrow::platform {

std::string userConfigFolder() { return rules::darwinConfigFolder(homeFolder()); }

std::vector<std::string> volumeFolders() { return rules::darwinVolumeFolders(); }

std::string startedProgramPath() {
  // The path the program was loaded by; the loader does not resolve links in it.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || ::_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  return path;
}

const char* openerCommand() { return "open"; }

}  // namespace kestrow::platform

namespace kestrow::sys::detail {

// setrlimit refuses a soft limit above OPEN_MAX, whatever the hard limit says.
rlim_t openFileCeiling(rlim_t hardLimit) { return std::min<rlim_t>(hardLimit, OPEN_MAX); }

// macOS has no MSG_NOSIGNAL for sends: the socket itself is told not to raise SIGPIPE.
void prepareAcceptedSocket(int socketFd) {
  int on = 1;
  ::setsockopt(socketFd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

// accept and FD_CLOEXEC are two steps: a child started between them would inherit the socket, and
// the browser it starts would hold the connection open. Closing every descriptor the file actions
// do not name rules that out.
short extraSpawnFlags() { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

}  // namespace kestrow::sys::detail
