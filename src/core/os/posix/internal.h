// Shared by the layer's own files only, above all by the per-operating-system ones: the one EINTR
// retry, the portable pieces that a fast path falls back to, and the few settings that differ
// between operating systems (each defined once per system, in platform_linux or platform_darwin).
#pragma once

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <vector>

#include "core/os/attribute_rules.h"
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

// The open calls with the system's own flags (O_*), which only the layer passes; every open
// above it is one of sys.h's named calls.
std::expected<Fd, Error> open(CallPath path, int flags, mode_t mode = 0);
std::expected<Fd, Error> openAt(int dirFd, const char* name, std::string_view pathForErrors, int flags,
                                mode_t mode = 0);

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
std::expected<FolderFile, Error> openStandInFile(CallPath folder, Permissions mode);
std::expected<void, Error> placeStandIn(FolderFile& file, CallPath path, bool replace);
// Gives an anonymous FolderFile a stand-in's name, for a rename or an exchange to take it from; a
// file that has a name already keeps it. The name records this process, so that one left by a crash
// is known as a dead owner's.
std::expected<void, Error> nameStandIn(FolderFile& file);
// Exchanges the names `first` and `second` in one step: 0, or the failure's code, ENOTSUP where this
// volume or system has no such exchange.
int exchangeNames(CallPath first, CallPath second);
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

// The code a removal of an attribute the file does not have fails with.
#ifdef ENOATTR
inline constexpr int noSuchAttribute = ENOATTR;
#else
inline constexpr int noSuchAttribute = ENODATA;
#endif

// Gives one file exactly the extended attributes of another (planAttributes' plan), through the
// system's own calls on their descriptors: `list(fd, buffer, size)` gives the NUL-terminated names
// (their length with no buffer), `get(fd, name, buffer, size)` one value (its length with no
// buffer), `set(fd, name, value, size)` and `remove(fd, name)` change the new file. False where any
// attribute cannot be read, set or removed, or where only the in-place write keeps one; a volume
// without extended attributes has none to carry.
template <typename List, typename Get, typename Set, typename Remove>
bool matchAttributesByName(int fromFd, int toFd, List list, Get get, Set set, Remove remove) {
  auto names = [&](int fd) -> std::optional<std::vector<std::string>> {
    for (int attempt = 0; attempt < 4; ++attempt) {
      ssize_t listed = retry([&] { return list(fd, nullptr, 0); });
      if (listed < 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return std::vector<std::string>();
        return std::nullopt;
      }
      std::string text(static_cast<std::size_t>(listed), '\0');
      listed = listed == 0 ? 0 : retry([&] { return list(fd, text.data(), text.size()); });
      if (listed < 0 && errno == ERANGE) continue;  // the list grew meanwhile
      if (listed < 0) return std::nullopt;
      std::vector<std::string> found;
      for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
        found.emplace_back(text.c_str() + at);
        at += found.back().size() + 1;
      }
      return found;
    }
    return std::nullopt;
  };
  auto oldNames = names(fromFd);
  auto freshNames = names(toFd);
  if (!oldNames || !freshNames) return false;
  std::vector<rules::Attribute> old;
  for (std::string& name : *oldNames) {
    rules::Attribute attribute{std::move(name), {}};
    ssize_t size = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      size = retry([&] { return get(fromFd, attribute.name.c_str(), nullptr, 0); });
      if (size < 0) break;
      attribute.value.resize(static_cast<std::size_t>(size));
      size = size == 0 ? 0 : retry([&] { return get(fromFd, attribute.name.c_str(), attribute.value.data(), attribute.value.size()); });
      if (size >= 0 || errno != ERANGE) break;  // ERANGE: the value grew meanwhile
    }
    if (size < 0) return false;
    attribute.value.resize(static_cast<std::size_t>(size));
    old.push_back(std::move(attribute));
  }
  auto plan = rules::planAttributes(old, *freshNames);
  if (!plan) return false;
  for (const rules::Attribute& attribute : plan->set) {
    if (retry([&] { return set(toFd, attribute.name.c_str(), attribute.value.data(), attribute.value.size()); }) != 0) return false;
  }
  for (const std::string& name : plan->remove) {
    if (retry([&] { return remove(toFd, name.c_str()); }) != 0 && errno != noSuchAttribute) return false;
  }
  return true;
}

// The system's own metadata record, read only inside the layer.
using Stat = struct ::stat;
// The record in the agent's terms: every step from the system's fields to what callers read.
Metadata metadataOf(const Stat& st);
// Unix seconds, rounded down, of a record's modification time (per system: the field's name differs).
std::int64_t modSeconds(const Stat& st);
// Whether the file that `st` describes has its content only in the cloud (Metadata::onlyInCloud).
bool contentOnlyInCloud(const Stat& st);

// The type that the folder reading's d_type value `type` (DT_*) stands for.
EntryType entryTypeOf(unsigned char type);
// Adds `name` with its d_type value `type` to `out`, unless it is "." or "..".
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
