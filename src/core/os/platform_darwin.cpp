// The platform facts of macOS, and the settings in which it differs from Linux: the kernel's own
// open-file ceiling, modification times read from st_mtimespec, dataless files told by st_flags,
// free room read with statfs, extended attributes and access control lists copied apart, process
// start times from sysctl, no SIGPIPE from an accepted socket, and children that inherit no
// descriptor.
#include <limits.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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

bool contentOnlyInCloud(const Stat& st) {
#ifdef SF_DATALESS
  return (st.st_flags & SF_DATALESS) != 0;
#else
  (void)st;  // an SDK older than macOS 10.15, which has no dataless files
  return false;
#endif
}

// fstatvfs would do, but it copies the count of free blocks into a 32-bit field, which wraps past
// 16 TiB free with 4 KiB blocks; statfs keeps it in 64 bits.
std::expected<std::uint64_t, Error> freeRoom(int fd, std::string_view pathForErrors) {
  struct statfs volume{};
  if (detail::retry([&] { return ::fstatfs(fd, &volume); }) != 0) {
    return std::unexpected(sysError("statfs", pathForErrors, errno));
  }
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_bsize;
}

void copyExtendedAttributes(CallPath from, int toFd) {
  // The extended attributes by name; one the volume or this account cannot set is skipped.
  detail::copyAttributesByName(
      [&](char* names, std::size_t size) {
        return detail::retryOnPath(from, [&](const char* p) { return ::listxattr(p, names, size, XATTR_NOFOLLOW); });
      },
      [&](const char* name, char* value, std::size_t size) {
        return detail::retryOnPath(from, [&](const char* p) { return ::getxattr(p, name, value, size, 0, XATTR_NOFOLLOW); });
      },
      [&](const char* name, const char* value, std::size_t size) {
        return detail::retry([&] { return ::fsetxattr(toFd, name, value, size, 0, 0); });
      });
  // The access control list is kept apart from the extended attributes here.
  acl_t acl = nullptr;
  (void)detail::retryOnPath(from, [&](const char* p) {
    acl = ::acl_get_link_np(p, ACL_TYPE_EXTENDED);
    return acl ? 0 : -1;
  });
  if (acl) {
    (void)::acl_set_fd_np(toFd, acl, ACL_TYPE_EXTENDED);
    ::acl_free(acl);
  }
}

}  // namespace kestrow::sys

namespace kestrow::sys::detail {

std::string openFailureReason(int code) { return platform::rules::darwinOpenReason(code, reasonText(code)); }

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

rules::ProcessNow processNow(pid_t pid) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  kinfo_proc info{};
  std::size_t size = sizeof info;
  if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0) return {rules::ProcessNow::unknown};
  // No process with that id: the call succeeds and fills nothing.
  if (size == 0) return {rules::ProcessNow::none};
  const timeval& started = info.kp_proc.p_starttime;
  return {rules::ProcessNow::running,
          static_cast<std::uint64_t>(started.tv_sec) * 1000000 + static_cast<std::uint64_t>(started.tv_usec)};
}

}  // namespace kestrow::sys::detail
