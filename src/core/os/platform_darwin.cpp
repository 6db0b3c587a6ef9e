// The platform facts of macOS, and the settings in which it differs from Linux: the kernel's own
// open-file ceiling, modification times read from st_mtimespec, no SIGPIPE from an accepted
// socket, and children that inherit no descriptor.
#include <limits.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/sysctl.h>

#include <cstdint>

#include "core/os/internal.h"
#include "core/os/platform.h"
#include "core/os/platform_rules.h"

namespace kestrow::platform {

std::string userConfigFolder() { return userConfigFolder(homeFolder()); }

std::string userConfigFolder(const std::string& home) { return rules::darwinConfigFolder(home); }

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

namespace kestrow::sys {

std::int64_t modSeconds(const Stat& st) {
  return platform::rules::floorSeconds(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
}

}  // namespace kestrow::sys

namespace kestrow::sys::detail {

rlim_t openFileCeiling(rlim_t hardLimit) {
  int perProcess = 0;
  std::size_t size = sizeof perProcess;
  if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) != 0 || perProcess < 0) perProcess = 0;
  return static_cast<rlim_t>(platform::rules::darwinOpenFileCeiling(hardLimit, OPEN_MAX,
                                                                    static_cast<std::uint64_t>(perProcess)));
}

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
