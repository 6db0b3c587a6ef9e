// The platform facts of Linux, and the settings in which it differs from macOS: among them how a
// process tells its start time. How free room is read and extended attributes copied, which work on
// a file's descriptor, is in volume_linux.cpp, with the file calls.
#include <malloc.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/posix/internal.h"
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
std::int64_t detail::modSeconds(const Stat& st) {
  return platform::rules::floorSeconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool detail::contentOnlyInCloud(const Stat&) { return false; }

}  // namespace kestrow::sys

namespace kestrow::sys::detail {

std::string openFailureReason(int) { return {}; }

rules::ProcessNow processNow(pid_t pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    if (stat.error().code == ENOENT || stat.error().code == ESRCH) return {rules::ProcessNow::none};
    return {rules::ProcessNow::unknown};
  }
  auto started = rules::linuxStartTime(*stat);
  if (!started) return {rules::ProcessNow::unknown};
  return {rules::ProcessNow::running, *started};
}

}  // namespace kestrow::sys

namespace kestrow::sys {

// The C library serves each thread from an arena of its own once there are enough processors (up to
// eight arenas a processor), and by default it raises its mapping threshold to the size of every
// mapped block freed: after a 1 MiB head, each connection's arena kept its megabytes (137 MB for 64
// idle connections on 15 processors, 35 MB on 2). Setting the thresholds fixes them: a block of
// 128 KiB or more is mapped on its own and unmapped when freed, and a heap gives back whatever lies
// free at its top past 64 KiB, with no extra room kept there. Arenas stay one a thread, so threads
// do not wait on each other's allocations.
void giveFreedMemoryBack() {
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  ::mallopt(M_TOP_PAD, 0);
}

}  // namespace kestrow::sys

namespace kestrow::sys::detail {

rlim_t openFileCeiling(rlim_t hardLimit) { return hardLimit; }

// Accepted sockets are close-on-exec from accept4 on, and sends pass MSG_NOSIGNAL: nothing to add.
void prepareAcceptedSocket(int) {}

short extraSpawnFlags() { return 0; }

}  // namespace kestrow::sys::detail
