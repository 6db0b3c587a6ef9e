// The file-system wrappers with a Linux fast path: folders read with getdents64, unnamed temporary
// files, copies inside the kernel, read-ahead and huge-page advice.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/os/posix/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

using detail::retry;
using detail::retryOnPath;
using detail::retryOnPaths;

std::expected<FolderFile, Error> openFolderFile(CallPath folder, Permissions mode) {
  int fd = retryOnPath(folder, [&](const char* p) { return ::open(p, O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
  if (fd >= 0) {
    FolderFile created{Fd(fd), std::string(folder.text()), TemporaryName(), 0};
    auto st = fstat(fd, folder.text());
    if (!st) return std::unexpected(st.error());
    created.placedMode = st->permissions;
    return created;
  }
  // The folder's file system has no anonymous files (EISDIR on old kernels): a named one stands in.
  if (errno == EOPNOTSUPP || errno == EISDIR) return detail::openStandInFile(folder, mode);
  return std::unexpected(openFailure(folder.text(), errno));
}

namespace {

// Links the anonymous file `fd` as `path`: EEXIST when something has that name. Through the
// descriptor's entry in /proc, which needs no privilege (AT_EMPTY_PATH would).
int linkAnonymous(int fd, CallPath path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  auto link = [](const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW); };
  return retryOnPaths(self, path, link);
}

}  // namespace

std::expected<void, Error> placeNewFile(FolderFile& file, CallPath path) {
  if (!file.temporaryName.empty()) return detail::placeStandIn(file, path, false);
  if (retry([&] { return ::fchmod(file.file.get(), static_cast<mode_t>(file.placedMode)); }) != 0) {
    return std::unexpected(sysError("chmod", path.text(), errno));
  }
  if (linkAnonymous(file.file.get(), path) != 0) return std::unexpected(sysError("link", path.text(), errno));
  return {};
}

namespace detail {

std::expected<void, Error> nameStandIn(FolderFile& file) {
  for (int attempt = 0; file.temporaryName.empty(); ++attempt) {
    auto named = standInPath(file.folder);
    if (!named) return std::unexpected(named.error());
    if (linkAnonymous(file.file.get(), *named) == 0) {
      file.temporaryName = TemporaryName(std::move(*named));
    } else if (errno != EEXIST || attempt == 7) {
      return std::unexpected(sysError("link", *named, errno));
    }
  }
  return {};
}

int exchangeNames(CallPath first, CallPath second) {
  auto exchange = [](const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); };
  if (retryOnPaths(first, second, exchange) == 0) return 0;
  // A file system without the flag refuses it with EINVAL, a kernel older than the call with ENOSYS.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return ENOTSUP;
  return errno;
}

}  // namespace detail

std::expected<void, Error> renameNoReplace(CallPath from, CallPath to) {
  auto rename = [](const char* f, const char* t) { return ::renameat2(AT_FDCWD, f, AT_FDCWD, t, RENAME_NOREPLACE); };
  if (retryOnPaths(from, to, rename) == 0) return {};
  // A file system without the flag refuses it with EINVAL, a kernel older than the call with ENOSYS.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return detail::renameNoReplaceByLink(from, to);
  return std::unexpected(sysError("rename", from.text(), to.text(), errno));
}

std::expected<Fd, Error> openTempFile(CallPath folder) {
  int fd = retryOnPath(folder, [](const char* p) { return ::open(p, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0) return Fd(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(openFailure(folder.text(), errno));
  // The folder's file system has no unnamed files: create a named one and drop its name at once.
  return detail::openNamedTempFile(folder);
}

std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors) {
  loff_t from = static_cast<loff_t>(offset);
  loff_t to = static_cast<loff_t>(offset);
  const loff_t end = static_cast<loff_t>(offset + count);
  while (from < end) {
    std::size_t step = static_cast<std::size_t>(std::min<loff_t>(end - from, 1 << 30));
    ssize_t n = retry([&] { return ::copy_file_range(fromFd, &from, toFd, &to, step, 0); });
    // Between some pairs of file systems the kernel refuses to copy: go on through a buffer.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
      return detail::copyRangeThroughBuffer(fromFd, toFd, static_cast<std::uint64_t>(from),
                                            static_cast<std::uint64_t>(end - from), toPathForErrors);
    }
    if (n < 0) return std::unexpected(sysError("write", toPathForErrors, errno));
    // The source ended early: it was cut while being copied.
    if (n == 0) return std::unexpected(sysError("write", toPathForErrors, EIO));
  }
  return {};
}

bool releaseRange(int fd, std::uint64_t offset, std::uint64_t count) {
  // Linux takes any range: the partial blocks at its ends are zeroed, the whole ones given back.
  return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(count)) == 0;
}

std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  auto st = fstat(fd, pathForErrors);
  if (!st) return std::unexpected(st.error());
  auto within = static_cast<off_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(st->size)));
  if (within == 0) return {};
  if (retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, within); }) == 0) return {};
  if (errno != EOPNOTSUPP) return std::unexpected(sysError("write", pathForErrors, errno));
  return detail::checkRoomForHoles(fd, count, pathForErrors);
}

void adviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void adviseFilledWhole(void* data, std::size_t size) {
  // Only whole huge pages inside the range can be huge; the memory around them is left as it is.
  constexpr std::uintptr_t hugePage = 2 << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(hugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// The fixed part of a getdents64 record; the name follows at byte 19, NUL-terminated.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr std::size_t direntNameOffset = 19;

}  // namespace

std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out) {
  out.clear();
  alignas(8) char buffer[32768];
  for (;;) {
    long n = retry([&] { return ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(sysError("readdirent", pathForErrors, errno));
    if (n == 0) return {};
    if (out.names.empty()) {
      // A record takes at least 24 bytes and holds its name with room to spare: this sizes a small
      // folder's names in one allocation each, where growing by doubling would take several.
      out.bytes.reserve(static_cast<std::size_t>(n));
      out.names.reserve(static_cast<std::size_t>(n) / 24);
    }
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = buffer + offset - entry->d_reclen + direntNameOffset;
      detail::addFolderName(out, name, entry->d_type);
    }
  }
}

std::size_t usableProcessors() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t count = online > 0 ? static_cast<std::size_t>(online) : 1;
  cpu_set_t allowed;
  // A process started under a narrower mask (taskset, a container's CPU set) runs on those alone.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    count = std::min(count, static_cast<std::size_t>(CPU_COUNT(&allowed)));
  }
  return std::max<std::size_t>(count, 1);
}

}  // namespace kestrow::sys
