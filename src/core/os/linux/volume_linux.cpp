// How Linux tells the free room of a file's volume and gives one file another's extended attributes:
// calls on the descriptors that the file calls open, kept apart from the platform's other facts so
// that a build whose file calls are not the system's (the tests' file system in memory) leaves them
// out with those calls.
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cerrno>

#include "core/os/posix/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

std::expected<std::uint64_t, Error> freeRoom(int fd, std::string_view pathForErrors) {
  struct statvfs space{};
  if (detail::retry([&] { return ::fstatvfs(fd, &space); }) != 0) {
    return std::unexpected(sysError("statfs", pathForErrors, errno));
  }
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

bool matchAttributes(int fromFd, int toFd) {
  // Every name the files show this account, "system.posix_acl_access" (the access control list)
  // among them, so that a list the folder's default gave the new file goes unless the old file had
  // the same.
  return detail::matchAttributesByName(
      fromFd, toFd, [](int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); },
      [](int fd, const char* name, char* value, std::size_t size) { return ::fgetxattr(fd, name, value, size); },
      [](int fd, const char* name, const char* value, std::size_t size) { return ::fsetxattr(fd, name, value, size, 0); },
      [](int fd, const char* name) { return ::fremovexattr(fd, name); });
}

}  // namespace kestrow::sys
