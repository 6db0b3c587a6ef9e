// The platform facts of macOS, and the settings in which it differs from Linux: the kernel's own
// open-file ceiling, modification times read from st_mtimespec, dataless files told by st_flags,
// free room read with statfs, extended attributes, access control lists, dates and flags matched
// apart, process start times from sysctl, no SIGPIPE from an accepted socket, and children that
// inherit no descriptor.
#include <limits.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/attr.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/os/attribute_rules.h"
#include "core/os/posix/internal.h"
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

std::int64_t detail::modSeconds(const Stat& st) {
  return platform::rules::floorSeconds(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
}

bool detail::contentOnlyInCloud(const Stat& st) {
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

namespace {

// The access control list of `fromFd`, or none, given to `toFd`: a list the new file inherited from
// its folder goes unless the old file has the same. False where that cannot be done.
bool matchAccessList(int fromFd, int toFd) {
  acl_t old = ::acl_get_fd_np(fromFd, ACL_TYPE_EXTENDED);
  if (old == nullptr && errno != ENOENT) return false;
  acl_t fresh = ::acl_get_fd_np(toFd, ACL_TYPE_EXTENDED);
  if (fresh == nullptr && errno != ENOENT) {
    if (old) ::acl_free(old);
    return false;
  }
  bool matched = true;
  if (old) {
    matched = ::acl_set_fd_np(toFd, old, ACL_TYPE_EXTENDED) == 0;
  } else if (fresh) {
    acl_t none = ::acl_init(0);
    matched = none && ::acl_set_fd_np(toFd, none, ACL_TYPE_EXTENDED) == 0;
    if (none) ::acl_free(none);
  }
  if (old) ::acl_free(old);
  if (fresh) ::acl_free(fresh);
  return matched;
}

// A date of the common attributes (ATTR_CMN_CRTIME, ATTR_CMN_ADDEDTIME) copied from one file to the
// other. A volume that keeps no such date for the old file has none to copy; one that will not take
// it for the new file fails the copy.
bool copyDate(int fromFd, int toFd, attrgroup_t date) {
  struct attrlist wanted{};
  wanted.bitmapcount = ATTR_BIT_MAP_COUNT;
  wanted.commonattr = date;
  struct __attribute__((aligned(4), packed)) {
    std::uint32_t length;
    struct timespec value;
  } read{};
  if (detail::retry([&] { return ::fgetattrlist(fromFd, &wanted, &read, sizeof read, 0); }) != 0) {
    return errno == EINVAL || errno == ENOTSUP;
  }
  if (read.length < sizeof read) return true;  // the volume returned no such date
  struct timespec value = read.value;
  return detail::retry([&] { return ::fsetattrlist(toFd, &wanted, &value, sizeof value, 0); }) == 0;
}

}  // namespace

bool matchAttributes(int fromFd, int toFd) {
  // The extended attributes by name: Finder information, tags and comments, the quarantine mark,
  // the resource fork. The access control list, the dates and the flags are kept apart from them.
  const bool attributes = detail::matchAttributesByName(
      fromFd, toFd, [](int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size, 0); },
      [](int fd, const char* name, char* value, std::size_t size) { return ::fgetxattr(fd, name, value, size, 0, 0); },
      [](int fd, const char* name, const char* value, std::size_t size) {
        return ::fsetxattr(fd, name, value, size, 0, 0);
      },
      [](int fd, const char* name) { return ::fremovexattr(fd, name, 0); });
  if (!attributes) return false;
  // Finder's "Created" and "Date Added" stay as they were, as they do when the file is written.
  if (!copyDate(fromFd, toFd, ATTR_CMN_CRTIME) || !copyDate(fromFd, toFd, ATTR_CMN_ADDEDTIME)) return false;
  struct stat old{};
  if (detail::retry([&] { return ::fstat(fromFd, &old); }) != 0) return false;
  auto flags = rules::darwinFlagsToCarry(old.st_flags);
  if (!flags) return false;
  if (*flags != 0 && detail::retry([&] { return ::fchflags(toFd, *flags); }) != 0) return false;
  // The access control list last: one that denies its owner the writing of attributes or of the
  // flags would otherwise refuse the steps above.
  return matchAccessList(fromFd, toFd);
}

// Nothing to set. The system allocator keeps freed blocks per processor, not per thread, so what a
// connection gives back does not pile up with the number of connections: from 32 KiB to 8 MiB a
// block comes from one of at most 64 per-processor magazines (on Apple silicon, and on Intel Macs
// with 32 GiB or more; elsewhere such blocks are "large"), and a freed run is advised reusable, which
// takes it out of the footprint, once a magazine's free run reaches about 1.5 MiB; so each magazine
// holds at most about that much dirty. Large blocks go to a cache of 16 entries whose dirty bytes are
// bounded by a thousandth of the memory. There is no threshold to fix and no arena count to bound.
void giveFreedMemoryBack() {}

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
