#include "core/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrow::sys {

namespace {

// Repeats a system call for as long as it is interrupted by a signal.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<void, Error> Fd::close(std::string_view path) {
  int fd = release();
  // close is not retried on EINTR: on Linux the descriptor is gone whatever it returns.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(sysError("close", path, errno));
  return {};
}

std::int64_t modSeconds(const Stat& st) { return static_cast<std::int64_t>(st.st_mtim.tv_sec); }

std::expected<Fd, Error> open(const std::string& path, int flags, mode_t mode) {
  int fd = retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  return Fd(fd);
}

std::expected<Fd, Error> openAt(int dirFd, const char* name, std::string_view pathForErrors, int flags,
                                mode_t mode) {
  int fd = retry([&] { return ::openat(dirFd, name, flags | O_CLOEXEC, mode); });
  if (fd < 0) return std::unexpected(sysError("open", pathForErrors, errno));
  return Fd(fd);
}

std::expected<Stat, Error> stat(const std::string& path) {
  Stat st;
  if (retry([&] { return ::stat(path.c_str(), &st); }) != 0) return std::unexpected(sysError("stat", path, errno));
  return st;
}

std::expected<Stat, Error> lstat(const std::string& path) {
  Stat st;
  if (retry([&] { return ::lstat(path.c_str(), &st); }) != 0) return std::unexpected(sysError("lstat", path, errno));
  return st;
}

std::expected<Stat, Error> fstat(int fd, std::string_view pathForErrors) {
  Stat st;
  if (retry([&] { return ::fstat(fd, &st); }) != 0) return std::unexpected(sysError("stat", pathForErrors, errno));
  return st;
}

std::expected<Stat, Error> fstatAt(int dirFd, const char* name, std::string_view pathForErrors, int flags) {
  Stat st;
  if (retry([&] { return ::fstatat(dirFd, name, &st, flags); }) != 0) {
    return std::unexpected(sysError((flags & AT_SYMLINK_NOFOLLOW) ? "lstat" : "stat", pathForErrors, errno));
  }
  return st;
}

std::expected<void, Error> mkdir(const std::string& path, mode_t mode) {
  if (retry([&] { return ::mkdir(path.c_str(), mode); }) != 0) return std::unexpected(sysError("mkdir", path, errno));
  return {};
}

std::expected<void, Error> rename(const std::string& from, const std::string& to) {
  if (retry([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
    return std::unexpected(sysError2("rename", from, to, errno));
  }
  return {};
}

std::expected<void, Error> unlink(const std::string& path) {
  if (retry([&] { return ::unlink(path.c_str()); }) != 0) return std::unexpected(sysError("unlink", path, errno));
  return {};
}

std::expected<void, Error> rmdir(const std::string& path) {
  if (retry([&] { return ::rmdir(path.c_str()); }) != 0) return std::unexpected(sysError("rmdir", path, errno));
  return {};
}

std::expected<void, Error> unlinkAt(int dirFd, const char* name, std::string_view pathForErrors, int flags) {
  if (retry([&] { return ::unlinkat(dirFd, name, flags); }) != 0) {
    return std::unexpected(sysError((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", pathForErrors, errno));
  }
  return {};
}

std::expected<Fd, Error> openTempFile(const std::string& folder) {
  int fd = retry([&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0) return Fd(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(sysError("open", folder, errno));
  // The folder's file system has no unnamed files: create a named one and drop its name at once.
  std::string pattern = folder + "/.kestrow-upload-XXXXXX";
  fd = retry([&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
  if (fd < 0) return std::unexpected(sysError("open", pattern, errno));
  Fd file(fd);
  if (::unlink(pattern.c_str()) != 0) return std::unexpected(sysError("unlink", pattern, errno));
  return file;
}

std::expected<void, Error> copyFile(int fromFd, int toFd, std::uint64_t count, std::string_view toPathForErrors) {
  loff_t offset = 0;
  bool inKernel = true;
  while (static_cast<std::uint64_t>(offset) < count) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - offset, 1 << 30));
    ssize_t n;
    if (inKernel) {
      n = retry([&] { return ::copy_file_range(fromFd, &offset, toFd, nullptr, step, 0); });
      // Between some pairs of file systems the kernel refuses to copy: go on through sendfile.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
        inKernel = false;
        continue;
      }
    } else {
      n = retry([&] { return ::sendfile(toFd, fromFd, &offset, step); });
    }
    if (n < 0) return std::unexpected(sysError("write", toPathForErrors, errno));
    // The source ended early: it was cut while being copied.
    if (n == 0) return std::unexpected(sysError("write", toPathForErrors, EIO));
  }
  return {};
}

std::expected<std::size_t, Error> read(int fd, char* buffer, std::size_t size, std::string_view pathForErrors) {
  ssize_t n = retry([&] { return ::read(fd, buffer, size); });
  if (n < 0) return std::unexpected(sysError("read", pathForErrors, errno));
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, Error> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                                         std::string_view pathForErrors) {
  ssize_t n = retry([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(sysError("read", pathForErrors, errno));
  return static_cast<std::size_t>(n);
}

void adviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

std::expected<void, Error> writeAll(int fd, std::string_view data, std::string_view pathForErrors) {
  while (!data.empty()) {
    ssize_t n = retry([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return std::unexpected(sysError("write", pathForErrors, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, Error> readFile(const std::string& path) {
  auto fd = open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  auto st = fstat(fd->get(), path);
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(sysError("read", path, EINVAL));
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = read(fd->get(), buffer, sizeof buffer, path);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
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

// Calls `take(name, length, type)` for every entry of the open folder `dirFd` except "." and "..".
template <typename Take>
std::expected<void, Error> eachFolderEntry(int dirFd, std::string_view pathForErrors, Take take) {
  alignas(8) char buffer[32768];
  for (;;) {
    long n = retry([&] { return ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(sysError("readdirent", pathForErrors, errno));
    if (n == 0) return {};
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = buffer + offset - entry->d_reclen + direntNameOffset;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      take(name, std::strlen(name), entry->d_type);
    }
  }
}

}  // namespace

std::expected<std::vector<FolderEntry>, Error> readFolder(int dirFd, std::string_view pathForErrors) {
  std::vector<FolderEntry> entries;
  auto done = eachFolderEntry(dirFd, pathForErrors, [&](const char* name, std::size_t length, unsigned char type) {
    entries.push_back(FolderEntry{std::string(name, length), type});
  });
  if (!done) return std::unexpected(done.error());
  return entries;
}

std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out) {
  out.clear();
  return eachFolderEntry(dirFd, pathForErrors, [&](const char* name, std::size_t length, unsigned char type) {
    auto offset = static_cast<std::uint32_t>(out.bytes.size());
    out.bytes.append(name, length + 1);  // with its NUL
    out.names.push_back({offset, static_cast<std::uint32_t>(length), type});
  });
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t usableProcessors() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t count = online > 0 ? static_cast<std::size_t>(online) : 1;
#ifdef __linux__
  cpu_set_t allowed;
  // A process started under a narrower mask (taskset, a container's CPU set) runs on those alone.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    count = std::min(count, static_cast<std::size_t>(CPU_COUNT(&allowed)));
  }
#endif
  return std::max<std::size_t>(count, 1);
}

}  // namespace kestrow::sys
