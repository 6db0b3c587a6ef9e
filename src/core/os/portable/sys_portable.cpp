// The file-system wrappers as every POSIX system has them (the macOS build, and the portable build
// on Linux): folders read with readdir, named temporary files unlinked at once, copies through a
// buffer, no read-ahead advice.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <cerrno>
#include <cstring>

#include "core/os/file_rules.h"
#include "core/os/posix/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

std::expected<Fd, Error> openTempFile(CallPath folder) { return detail::openNamedTempFile(folder); }

// No anonymous files here: a file under a temporary name in the folder stands in for one.
std::expected<FolderFile, Error> openFolderFile(CallPath folder, Permissions mode) {
  return detail::openStandInFile(folder, mode);
}

std::expected<void, Error> placeNewFile(FolderFile& file, CallPath path) {
  return detail::placeStandIn(file, path, false);
}

namespace detail {

// Every FolderFile here is a stand-in with its own name.
std::expected<void, Error> nameStandIn(FolderFile&) { return {}; }

int exchangeNames(CallPath first, CallPath second) {
#if defined(__APPLE__)
  auto swap = [](const char* a, const char* b) { return ::renamex_np(a, b, RENAME_SWAP); };
  if (retryOnPaths(first, second, swap) == 0) return 0;
  // FAT, exFAT and some network shares cannot swap two names: ENOTSUP.
  return errno;
#else
  // The portable calls on Linux stand for such a volume, so that the check before a plain rename is
  // what they test.
  (void)first;
  (void)second;
  return ENOTSUP;
#endif
}

}  // namespace detail

std::expected<void, Error> renameNoReplace(CallPath from, CallPath to) {
#if defined(__APPLE__)
  auto rename = [](const char* f, const char* t) { return ::renamex_np(f, t, RENAME_EXCL); };
  if (detail::retryOnPaths(from, to, rename) == 0) return {};
  // A volume that cannot rename without replacing (FAT, exFAT, some network shares) says ENOTSUP.
  if (errno != ENOTSUP && errno != EINVAL) return std::unexpected(sysError("rename", from.text(), to.text(), errno));
#endif
  // The portable calls on Linux stand for such a volume, so that the fallback is what they test.
  return detail::renameNoReplaceByLink(from, to);
}

std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors) {
  return detail::copyRangeThroughBuffer(fromFd, toFd, offset, count, toPathForErrors);
}

bool releaseRange(int fd, std::uint64_t offset, std::uint64_t count) {
#ifdef F_PUNCHHOLE
  // F_PUNCHHOLE takes only offsets and lengths on the file system's block boundaries (EINVAL
  // otherwise): the whole blocks inside the range are given back, the partial ones at its ends kept.
  struct statfs volume{};
  if (detail::retry([&] { return ::fstatfs(fd, &volume); }) != 0) return false;
  const rules::ByteRange blocks = rules::wholeBlocksInside(offset, count, volume.f_bsize);
  if (blocks.length == 0) return true;  // no whole block inside: nothing to give back
  fpunchhole_t hole{};
  hole.fp_offset = static_cast<off_t>(blocks.offset);
  hole.fp_length = static_cast<off_t>(blocks.length);
  return ::fcntl(fd, F_PUNCHHOLE, &hole) == 0;
#else
  // HFS+, FAT and the portable calls on Linux: no hole punching.
  (void)fd;
  (void)offset;
  (void)count;
  return false;
#endif
}

std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  return detail::checkRoomForHoles(fd, count, pathForErrors);
}

void adviseSequential(int) {}

void adviseFilledWhole(void*, std::size_t) {}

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
