// Shared by the layer's own files only, above all by the per-operating-system ones: the one EINTR
// retry, the portable pieces that a fast path falls back to, and the few settings that differ
// between operating systems (each defined once per system, in platform_linux or platform_darwin).
#pragma once

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/file_rules.h"
#include "core/os/socket.h"
#include "core/os/sys.h"

namespace kestrow::sys::detail {

// Repeats a system call for as long as it is interrupted by a signal. `call` is run again in full,
// so a call that waits with a time-out recomputes what is left of it inside `call`.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The one way from a CallPath to the C string a system call reads.
struct PathAccess {
  // The path's C string, or nullptr when the text holds a NUL byte and so names nothing.
  static const char* forSystem(CallPath path) {
    return std::memchr(path.data_, '\0', path.size_) == nullptr ? path.data_ : nullptr;
  }
};

// Runs `call` with the C string of `path`, retried as retry does; a path holding a NUL byte fails
// with EINVAL (the call returning -1) and the system is never called.
template <typename Call>
auto retryOnPath(CallPath path, Call call) {
  const char* systemPath = PathAccess::forSystem(path);
  if (systemPath == nullptr) {
    errno = EINVAL;
    return decltype(call(systemPath))(-1);
  }
  return retry([&] { return call(systemPath); });
}

// retryOnPath for a call on two paths.
template <typename Call>
auto retryOnPaths(CallPath first, CallPath second, Call call) {
  return retryOnPath(first, [&](const char* firstPath) {
    return retryOnPath(second, [&](const char* secondPath) { return call(firstPath, secondPath); });
  });
}

// A path for a new stand-in file in `folder`: its name records this process as the owner.
std::expected<std::string, Error> standInPath(CallPath folder);
// The FolderFile that stands in for an anonymous one: a new file under a temporary name in
// `folder`, private until put in place; placeStandIn puts it there, replacing what `path` names
// or, without `replace`, only where nothing does.
std::expected<FolderFile, Error> openStandInFile(CallPath folder, mode_t mode);
std::expected<void, Error> placeStandIn(FolderFile& file, CallPath path, bool replace);
// renameNoReplace where the volume refuses to rename without replacing: a link then the removal of
// `from`, or where it has no links, a check for `to` then a rename.
std::expected<void, Error> renameNoReplaceByLink(CallPath from, CallPath to);

// A named temporary file in `folder` whose name is removed at once. Its name never reaches the
// caller, so a failure to make it names the folder, as the failure of an anonymous file does.
std::expected<Fd, Error> openNamedTempFile(CallPath folder);

// copyRange through a buffer: pread from `fromFd`, pwrite to `toFd`.
std::expected<void, Error> copyRangeThroughBuffer(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                                  std::string_view toPathForErrors);
// fillHoles where the file system cannot allocate ahead: ENOSPC unless its free space holds every
// byte of the first `count` that the file's blocks may not cover.
std::expected<void, Error> checkRoomForHoles(int fd, std::uint64_t count, std::string_view pathForErrors);

// Copies the extended attributes of one file to another by name, through the system's own calls:
// `list(buffer, size)` gives the NUL-terminated names (their length with no buffer), `get(name,
// buffer, size)` one value (its length with no buffer), `set(name, value, size)` gives it to the
// other file. An attribute that cannot be read or set is skipped.
template <typename List, typename Get, typename Set>
void copyAttributesByName(List list, Get get, Set set) {
  ssize_t listed = list(nullptr, 0);
  if (listed <= 0) return;
  std::string names(static_cast<std::size_t>(listed), '\0');
  listed = list(names.data(), names.size());
  if (listed <= 0) return;
  names.resize(static_cast<std::size_t>(listed));
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    ssize_t size = get(name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    size = get(name, value.data(), value.size());
    if (size < 0) continue;
    (void)set(name, value.data(), static_cast<std::size_t>(size));
  }
}

// Adds `name` with its type to `out`, unless it is "." or "..".
void addFolderName(FolderNames& out, const char* name, unsigned char type);

// A TCP socket over IPv4, close-on-exec from the start where the system can.
std::expected<Fd, Error> streamSocket();
// Sets what every accepted connection gets: TCP_NODELAY and prepareAcceptedSocket's options.
void configureAccepted(int socketFd);
// Sends every byte of `first` then `second` with sendmsg `flags`, going on after short sends.
std::expected<void, Error> sendAllWithFlags(int socketFd, std::string_view first, std::string_view second,
                                            int flags);

// What the system says about the process `pid` now: whether it runs and since when.
rules::ProcessNow processNow(pid_t pid);

// Reaps the child `pid` when it has ended, without waiting: true when it has ended.
bool reapIfEnded(pid_t pid);
// Calls reapIfEnded at growing intervals until it is true or `deadline` passes.
bool pollUntilEnded(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The settings that differ between operating systems.
// The reason an open's failure text gives for errno `code` where the system's own text does not
// say enough; empty where it does.
std::string openFailureReason(int code);
// The highest soft limit on open files that the system accepts, given the hard limit.
rlim_t openFileCeiling(rlim_t hardLimit);
// Options for a socket just accepted, beyond close-on-exec and TCP_NODELAY.
void prepareAcceptedSocket(int socketFd);
// posix_spawn flags beyond the signal and process-group ones.
short extraSpawnFlags();
// What looking sockets up in the kernel's table needs kept between look-ups (defined per system).
using SocketTablePtr = std::unique_ptr<SocketTable, SocketTableDeleter>;
SocketTablePtr openSocketTable();
// The account that owns the live TCP socket on this computer whose own address is `local` and whose
// peer is `remote` (for a listener, the address 0.0.0.0 and port 0), as the kernel's table tells
// it. Nothing when the table cannot be read, holds no such socket, or lists it as closed by its
// program: such a record carries owner 0, which must never read as the administrator.
std::optional<uid_t> socketOwner(SocketTable& table, const sockaddr_in& local, const sockaddr_in& remote);

}  // namespace kestrow::sys::detail
