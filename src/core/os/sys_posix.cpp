// The file-system wrappers as every POSIX system has them (the macOS build, and the portable build
// on Linux): folders read with readdir, named temporary files unlinked at once, copies through a
// buffer, no read-ahead advice.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

std::expected<Fd, Error> openTempFile(CallPath folder) { return detail::openNamedTempFile(folder); }

// No anonymous files here: uploads spool in the temporary folder and are copied into place.
std::expected<Fd, Error> openAnonymousFile(CallPath folder, mode_t) {
  return std::unexpected(sysError("open", folder.text(), EOPNOTSUPP));
}

std::expected<void, Error> linkFile(int, CallPath path) {
  return std::unexpected(sysError("link", path.text(), EOPNOTSUPP));
}

std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors) {
  return detail::copyRangeThroughBuffer(fromFd, toFd, offset, count, toPathForErrors);
}

void releaseRange(int fd, std::uint64_t offset, std::uint64_t count) {
#ifdef F_PUNCHHOLE
  fpunchhole_t hole{};
  hole.fp_offset = static_cast<off_t>(offset);
  hole.fp_length = static_cast<off_t>(count);
  ::fcntl(fd, F_PUNCHHOLE, &hole);
#else
  (void)fd;
  (void)offset;
  (void)count;
#endif
}

std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  return detail::checkRoomForHoles(fd, count, pathForErrors);
}

void adviseSequential(int) {}

std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out) {
  out.clear();
  // The stream owns the descriptor it is given and closes it: it gets a copy, so `dirFd` stays the
  // caller's; it shares the reading position, as the folder's own descriptor would.
  int copy = detail::retry([&] { return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) return std::unexpected(sysError("readdirent", pathForErrors, errno));
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    int code = errno;
    ::close(copy);
    return std::unexpected(sysError("readdirent", pathForErrors, code));
  }
  struct CloseStream {
    DIR* stream;
    ~CloseStream() { ::closedir(stream); }
  } closeStream{stream};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(sysError("readdirent", pathForErrors, errno));
      return {};
    }
    detail::addFolderName(out, entry->d_name, entry->d_type);
  }
}

std::size_t usableProcessors() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace kestrow::sys
