// The file calls of sys.h on the file system in memory (memory_tree.h): linked, in the test build
// only, in place of posix/sys.cpp and the system's own file calls, so that the file routes and the
// walks run on it exactly as on the disk, with the faults of memory_files.h set up in one line.
// Every call takes the tree's one lock: the walks read folders on many threads. Failures carry the
// codes the disk gives in the same case and are built by sysError and openFailure, so their texts
// are the disk's. A descriptor it did not hand out (a socket, a pipe, standard output) goes to the
// system, as do the paths under /proc and /dev that the platform layer reads, so that the socket and
// process calls link unchanged. Permission bits are kept, not enforced: a refusal is a fault set on
// purpose (denyOpening), whatever account the tests run as.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/memory/memory_tree.h"
#include "core/os/posix/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

using memory::Call;
using memory::Found;
using memory::isMemoryDescriptor;
using memory::NodePtr;
using memory::tree;
using memory::Tree;

namespace {

// Closes a descriptor of either kind: a memory one lets go of its item and of the lock it holds.
int closeDescriptor(int fd) {
  if (!isMemoryDescriptor(fd)) return ::close(fd);
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto at = t.open.find(fd);
  if (at == t.open.end()) {
    errno = EBADF;
    return -1;
  }
  if (at->second.node->lockedBy == fd) at->second.node->lockedBy = -1;
  t.open.erase(at);
  return 0;
}

// The open memory item `fd`, or EBADF.
std::expected<memory::OpenItem*, int> openItem(Tree& t, int fd) {
  auto at = t.open.find(fd);
  if (at == t.open.end()) return std::unexpected(EBADF);
  return &at->second;
}

// What an open by path or by a held folder's entry makes of what it found.
struct OpenWay {
  bool followFinal = true;
  bool folderOnly = false;   // O_DIRECTORY
  bool reads = true;
  bool writes = false;
  bool create = false;       // O_CREAT, with `mode` less the creation mask
  bool truncate = false;
  Permissions mode = 0;
};

// Opens what `found` names as `way` says: the descriptor, or the errno of the failure.
std::expected<int, int> openFound(Tree& t, std::expected<Found, int> found, const OpenWay& way) {
  if (!found) return std::unexpected(found.error());
  if (int code = memory::faultOn(t, Call::open, *found); code != 0) return std::unexpected(code);
  NodePtr node = found->node;
  if (!node) {
    if (!way.create) return std::unexpected(ENOENT);
    if (int code = memory::faultOn(t, Call::create, *found); code != 0) return std::unexpected(code);
    node = t.make(ItemKind::file, way.mode & ~memory::creationMaskAtStart);
    t.attach(found->parent, found->name, node);
  }
  if (node->kind == ItemKind::link) return std::unexpected(way.folderOnly ? ENOTDIR : ELOOP);
  if (way.folderOnly && node->kind != ItemKind::folder) return std::unexpected(ENOTDIR);
  if (way.writes && node->kind == ItemKind::folder) return std::unexpected(EISDIR);
  if (way.truncate && node->kind == ItemKind::file) {
    node->store(0);
    node->size = 0;
    node->modSeconds = memory::now();
  }
  return memory::addOpen(t, node, way.reads, way.writes);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) closeDescriptor(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) closeDescriptor(fd_);
}

std::expected<void, Error> Fd::close(std::string_view path) {
  int fd = release();
  if (fd >= 0 && closeDescriptor(fd) != 0 && errno != EINTR) return std::unexpected(sysError("close", path, errno));
  return {};
}

Error openFailure(std::string_view path, int code) {
  Error failure = sysError("open", path, code);
  failure.reason = detail::openFailureReason(code);
  return failure;
}

namespace {

// Opens `path` as `way` says; failures name the path as the disk's open does.
std::expected<Fd, Error> openPath(CallPath path, const OpenWay& way) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto fd = openFound(t, memory::resolvePath(t, path, way.followFinal), way);
  if (!fd) return std::unexpected(openFailure(path.text(), fd.error()));
  return Fd(*fd);
}

// Opens the entry `name` of the held folder `dirFd` as `way` says, never through a link there.
std::expected<Fd, Error> openEntry(int dirFd, const char* name, std::string_view pathForErrors, const OpenWay& way) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto fd = openFound(t, memory::resolveAt(t, dirFd, name), way);
  if (!fd) return std::unexpected(openFailure(pathForErrors, fd.error()));
  return Fd(*fd);
}

// The system's own items that the platform layer reads by path: a process's records, devices.
bool onTheSystem(CallPath path) { return path.text().starts_with("/proc/") || path.text().starts_with("/dev/"); }

}  // namespace

std::expected<Fd, Error> openFolder(CallPath path, FinalLink finalLink) {
  return openPath(path, {.followFinal = finalLink == FinalLink::follow, .folderOnly = true});
}

std::expected<Fd, Error> openFolderAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openEntry(dirFd, name, pathForErrors, {.followFinal = false, .folderOnly = true});
}

std::expected<Fd, Error> openToRead(CallPath path) {
  if (onTheSystem(path)) {
    const char* systemPath = detail::PathAccess::forSystem(path);
    int fd = systemPath ? detail::retry([&] { return ::open(systemPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }) : -1;
    if (fd < 0) return std::unexpected(openFailure(path.text(), systemPath ? errno : EINVAL));
    return Fd(fd);
  }
  return openPath(path, {});
}

std::expected<Fd, Error> openToReadAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openEntry(dirFd, name, pathForErrors, {.followFinal = false});
}

std::expected<Fd, Error> openLockFileAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openEntry(dirFd, name, pathForErrors, {.followFinal = false, .writes = true, .create = true, .mode = 0600});
}

namespace {

// The metadata of what `found` names, failing as `op` names it.
std::expected<Metadata, Error> metadataFound(Tree& t, std::expected<Found, int> found, std::string_view op,
                                             std::string_view pathForErrors) {
  int code = !found ? found.error() : memory::faultOn(t, Call::metadata, *found);
  if (code == 0 && !found->node) code = ENOENT;
  if (code != 0) return std::unexpected(sysError(op, pathForErrors, code));
  return memory::metadataOfNode(*found->node);
}

}  // namespace

std::expected<Metadata, Error> stat(CallPath path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return metadataFound(t, memory::resolvePath(t, path, true), "stat", path.text());
}

std::expected<Metadata, Error> lstat(CallPath path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return metadataFound(t, memory::resolvePath(t, path, false), "lstat", path.text());
}

std::expected<Metadata, Error> fstat(int fd, std::string_view pathForErrors) {
  if (!isMemoryDescriptor(fd)) {
    detail::Stat st;
    if (detail::retry([&] { return ::fstat(fd, &st); }) != 0) return std::unexpected(sysError("stat", pathForErrors, errno));
    return detail::metadataOf(st);
  }
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto item = openItem(t, fd);
  if (!item) return std::unexpected(sysError("stat", pathForErrors, item.error()));
  return memory::metadataOfNode(*(*item)->node);
}

std::expected<Metadata, Error> lstatAt(int dirFd, const char* name, std::string_view pathForErrors) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return metadataFound(t, memory::resolveAt(t, dirFd, name), "lstat", pathForErrors);
}

std::expected<void, Error> mkdir(CallPath path, Permissions mode) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto found = memory::resolvePath(t, path, false);
  int code = !found ? found.error() : found->node ? EEXIST : memory::faultOn(t, Call::create, *found);
  if (code != 0) return std::unexpected(sysError("mkdir", path.text(), code));
  t.attach(found->parent, found->name, t.make(ItemKind::folder, mode & ~memory::creationMaskAtStart));
  return {};
}

namespace {

// Whether `folder` is `node` or lies below it.
bool inside(NodePtr folder, const NodePtr& node) {
  for (;;) {
    if (folder == node) return true;
    NodePtr up = memory::parentOf(folder);
    if (up == folder) return false;
    folder = up;
  }
}

// Renames what `from` names to `to`, replacing what `to` names unless `replace` is false (EEXIST
// then): the errno of the failure, 0 when done.
int renameFound(Tree& t, const std::expected<Found, int>& from, const std::expected<Found, int>& to, bool replace) {
  if (!from) return from.error();
  if (!to) return to.error();
  if (!from->node) return ENOENT;
  if (int code = memory::faultOn(t, Call::rename, *from); code != 0) return code;
  if (int code = memory::faultOn(t, Call::rename, *to); code != 0) return code;
  if (from->name == "." || from->name == ".." || to->name == "." || to->name == "..") return EINVAL;
  const NodePtr& moving = from->node;
  if (to->node == moving) return 0;
  if (moving->kind == ItemKind::folder && inside(to->parent, moving)) return EINVAL;
  if (to->node) {
    if (!replace) return EEXIST;
    if (moving->kind == ItemKind::folder && to->node->kind != ItemKind::folder) return ENOTDIR;
    if (moving->kind != ItemKind::folder && to->node->kind == ItemKind::folder) return EISDIR;
    if (to->node->kind == ItemKind::folder && !to->node->entries.empty()) return ENOTEMPTY;
    t.detach(to->parent, to->name);
  }
  const NodePtr keep = moving;
  t.detach(from->parent, from->name);
  t.attach(to->parent, to->name, keep);
  return 0;
}

std::expected<void, Error> renamePaths(CallPath from, CallPath to, bool replace) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  const int code = renameFound(t, memory::resolvePath(t, from, false), memory::resolvePath(t, to, false), replace);
  if (code != 0) return std::unexpected(sysError("rename", from.text(), to.text(), code));
  return {};
}

}  // namespace

std::expected<void, Error> rename(CallPath from, CallPath to) { return renamePaths(from, to, true); }

std::expected<void, Error> renameNoReplace(CallPath from, CallPath to) { return renamePaths(from, to, false); }

namespace {

// Removes what `found` names: a folder only when `folder` (and empty), anything else only when not.
int removeFound(Tree& t, const std::expected<Found, int>& found, bool folder) {
  if (!found) return found.error();
  if (!found->node) return ENOENT;
  if (folder && found->name == ".") return EINVAL;
  if (folder && found->node == t.root) return EBUSY;
  // As the system: a refusal to this account comes before the item's type is looked at, the
  // failure of the removal itself after.
  const int fault = memory::faultOn(t, Call::remove, *found);
  if (fault == EACCES || fault == EPERM) return fault;
  const bool isFolder = found->node->kind == ItemKind::folder;
  if (folder && !isFolder) return ENOTDIR;
  if (!folder && isFolder) return EISDIR;
  if (folder && !found->node->entries.empty()) return ENOTEMPTY;
  if (fault != 0) return fault;
  t.detach(found->parent, found->name);  // with everything below it
  return 0;
}

}  // namespace

std::expected<void, Error> unlink(CallPath path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  if (int code = removeFound(t, memory::resolvePath(t, path, false), false); code != 0) {
    return std::unexpected(sysError("unlink", path.text(), code));
  }
  return {};
}

std::expected<void, Error> rmdir(CallPath path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  if (int code = removeFound(t, memory::resolvePath(t, path, false), true); code != 0) {
    return std::unexpected(sysError("rmdir", path.text(), code));
  }
  return {};
}

std::expected<void, Error> unlinkAt(int dirFd, const char* name, std::string_view pathForErrors) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  if (int code = removeFound(t, memory::resolveAt(t, dirFd, name), false); code != 0) {
    return std::unexpected(sysError("unlink", pathForErrors, code));
  }
  return {};
}

std::expected<void, Error> rmdirAt(int dirFd, const char* name, std::string_view pathForErrors) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  if (int code = removeFound(t, memory::resolveAt(t, dirFd, name), true); code != 0) {
    return std::unexpected(sysError("rmdir", pathForErrors, code));
  }
  return {};
}

namespace {

// A new file that no name refers to, in the folder `folder`, read-write, with `mode` as it is.
std::expected<Fd, Error> openAnonymous(CallPath folder, Permissions mode) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto found = memory::resolvePath(t, folder, true);
  int code = !found ? found.error() : !found->node ? ENOENT : found->node->kind != ItemKind::folder ? ENOTDIR : 0;
  if (code == 0) code = memory::faultOn(t, Call::create, *found);
  if (code != 0) return std::unexpected(openFailure(folder.text(), code));
  return Fd(memory::addOpen(t, t.make(ItemKind::file, mode), true, true));
}

// The file that the memory descriptor `fd` holds, or EBADF.
std::expected<NodePtr, int> heldFile(Tree& t, int fd) {
  auto item = openItem(t, fd);
  if (!item) return std::unexpected(item.error());
  return (*item)->node;
}

}  // namespace

std::expected<Fd, Error> openTempFile(CallPath folder) {
  return openAnonymous(folder, 0600 & ~memory::creationMaskAtStart);
}

std::expected<FolderFile, Error> openFolderFile(CallPath folder, Permissions mode) {
  const Permissions placed = mode & ~memory::creationMaskAtStart & 07777;
  auto file = openAnonymous(folder, placed);
  if (!file) return std::unexpected(file.error());
  return FolderFile{std::move(*file), std::string(folder.text()), TemporaryName(), placed};
}

std::expected<void, Error> placeNewFile(FolderFile& file, CallPath path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto node = heldFile(t, file.file.get());
  if (!node) return std::unexpected(sysError("chmod", path.text(), node.error()));
  (*node)->permissions = file.placedMode & 07777;
  auto found = memory::resolvePath(t, path, false);
  int code = !found ? found.error() : found->node ? EEXIST : memory::faultOn(t, Call::create, *found);
  if (code != 0) return std::unexpected(sysError("link", path.text(), code));
  t.attach(found->parent, found->name, *node);
  return {};
}

std::expected<Switched, Error> switchInFile(FolderFile& file, CallPath path, FileIdentity chosen) {
  // One step under the lock, as an exchange of the two names and the look at what it displaced.
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto node = heldFile(t, file.file.get());
  if (!node) return std::unexpected(sysError("sync", path.text(), node.error()));
  auto found = memory::resolvePath(t, path, false);
  if (!found) return std::unexpected(sysError("rename", path.text(), found.error()));
  const NodePtr& there = found->node;
  if (!there || there->kind != ItemKind::file || there->names != 1 ||
      FileIdentity{memory::deviceNumber, there->number} != chosen) {
    return Switched::nameMoved;
  }
  if (int code = memory::faultOn(t, Call::rename, *found); code != 0) {
    return std::unexpected(sysError("rename", path.text(), code));
  }
  (*node)->permissions = file.placedMode & 07777;
  t.detach(found->parent, found->name);
  t.attach(found->parent, found->name, *node);
  return Switched::yes;
}

void removeDeadStandIns(CallPath) {
  // The memory file system's folder files are all anonymous: it never leaves a stand-in behind.
}

bool matchAttributes(int, int) {
  // No item here has extended attributes or an access control list: there is nothing to carry.
  return true;
}

namespace {

// Runs `change` on the memory file `fd` under the lock: its errno, 0 when done.
template <typename Change>
int onFile(int fd, Change change) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto item = openItem(t, fd);
  if (!item) return item.error();
  return change(t, **item);
}

}  // namespace

std::expected<void, Error> changeMode(int fd, Permissions mode, std::string_view pathForErrors) {
  int code = onFile(fd, [&](Tree&, memory::OpenItem& item) {
    item.node->permissions = mode & 07777;
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("chmod", pathForErrors, code));
  return {};
}

std::expected<void, Error> changeGroup(int fd, GroupId group, std::string_view pathForErrors) {
  int code = onFile(fd, [&](Tree&, memory::OpenItem& item) {
    item.node->group = group;
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("chown", pathForErrors, code));
  return {};
}

AccountId ownAccount() { return ::geteuid(); }

std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, 256 * 1024)), '\0');
  for (std::uint64_t done = 0; done < count;) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer.size()));
    auto n = readAt(fromFd, buffer.data(), step, offset + done, toPathForErrors);
    if (!n) return std::unexpected(sysError("write", toPathForErrors, n.error().code));
    // The source ended early: it was cut while being copied.
    if (*n == 0) return std::unexpected(sysError("write", toPathForErrors, EIO));
    auto written = writeAllAt(toFd, std::string_view(buffer.data(), *n), offset + done, toPathForErrors);
    if (!written) return written;
    done += *n;
  }
  return {};
}

bool releaseRange(int fd, std::uint64_t offset, std::uint64_t count) {
  return onFile(fd, [&](Tree&, memory::OpenItem& item) {
           std::string& data = item.node->data;
           if (offset >= data.size()) return 0;
           if (offset + count >= data.size()) {
             item.node->store(offset);  // the tail becomes a hole
           } else {
             std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(offset), count, '\0');
           }
           return 0;
         }) == 0;
}

std::expected<std::uint64_t, Error> freeRoom(int fd, std::string_view pathForErrors) {
  std::uint64_t room = 0;
  int code = onFile(fd, [&](Tree& t, memory::OpenItem&) {
    room = t.room().value_or(memory::roomWithoutEnd);
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("statfs", pathForErrors, code));
  return room;
}

std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  int code = onFile(fd, [&](Tree& t, memory::OpenItem& item) {
    const std::uint64_t within = std::min(count, item.node->size);
    if (item.node->data.size() >= within) return 0;
    const std::optional<std::uint64_t> room = t.room();
    if (room && *room < within - item.node->data.size()) return ENOSPC;
    item.node->store(within);
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("write", pathForErrors, code));
  return {};
}

std::expected<void, Error> resize(int fd, std::uint64_t size, std::string_view pathForErrors) {
  int code = onFile(fd, [&](Tree&, memory::OpenItem& item) {
    if (item.node->kind != ItemKind::file || !item.writes) return EINVAL;
    if (size < item.node->data.size()) item.node->store(size);
    item.node->size = size;
    item.node->modSeconds = memory::now();
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("truncate", pathForErrors, code));
  return {};
}

namespace {

// Reads from the memory file `fd` at `offset`, or at its position (which moves) without one.
std::expected<std::size_t, int> readMemory(int fd, char* buffer, std::size_t size, std::optional<std::uint64_t> offset) {
  std::size_t count = 0;
  int code = onFile(fd, [&](Tree&, memory::OpenItem& item) {
    if (item.node->kind == ItemKind::folder) return EISDIR;
    if (!item.reads) return EBADF;
    count = memory::readBytes(*item.node, buffer, size, offset.value_or(item.position));
    if (!offset) item.position += count;
    return 0;
  });
  if (code != 0) return std::unexpected(code);
  return count;
}

// Writes to the memory file `fd` at `offset`, or at its position (which moves) without one.
std::expected<std::size_t, int> writeMemory(int fd, std::string_view data, std::optional<std::uint64_t> offset) {
  std::size_t count = 0;
  int code = onFile(fd, [&](Tree& t, memory::OpenItem& item) {
    if (!item.writes) return EBADF;
    auto written = memory::writeBytes(t, item.node, data, offset.value_or(item.position));
    if (!written) return written.error();
    count = *written;
    if (!offset) item.position += count;
    return 0;
  });
  if (code != 0) return std::unexpected(code);
  return count;
}

}  // namespace

std::expected<std::size_t, Error> read(int fd, char* buffer, std::size_t size, std::string_view pathForErrors) {
  if (isMemoryDescriptor(fd)) {
    auto n = readMemory(fd, buffer, size, std::nullopt);
    if (!n) return std::unexpected(sysError("read", pathForErrors, n.error()));
    return *n;
  }
  ssize_t n = detail::retry([&] { return ::read(fd, buffer, size); });
  if (n < 0) return std::unexpected(sysError("read", pathForErrors, errno));
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, Error> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                                         std::string_view pathForErrors) {
  if (isMemoryDescriptor(fd)) {
    auto n = readMemory(fd, buffer, size, offset);
    if (!n) return std::unexpected(sysError("read", pathForErrors, n.error()));
    return *n;
  }
  ssize_t n = detail::retry([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(sysError("read", pathForErrors, errno));
  return static_cast<std::size_t>(n);
}

void adviseSequential(int) {}

void adviseFilledWhole(void*, std::size_t) {}

std::expected<void, Error> writeAll(int fd, std::string_view data, std::string_view pathForErrors) {
  while (!data.empty()) {
    std::size_t written = 0;
    if (isMemoryDescriptor(fd)) {
      auto n = writeMemory(fd, data, std::nullopt);
      if (!n) return std::unexpected(sysError("write", pathForErrors, n.error()));
      written = *n;
    } else {
      ssize_t n = detail::retry([&] { return ::write(fd, data.data(), data.size()); });
      if (n < 0) return std::unexpected(sysError("write", pathForErrors, errno));
      written = static_cast<std::size_t>(n);
    }
    data.remove_prefix(written);
  }
  return {};
}

std::expected<void, Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                      std::string_view pathForErrors) {
  while (!data.empty()) {
    std::size_t written = 0;
    if (isMemoryDescriptor(fd)) {
      auto n = writeMemory(fd, data, offset);
      if (!n) return std::unexpected(sysError("write", pathForErrors, n.error()));
      written = *n;
    } else {
      ssize_t n = detail::retry([&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
      if (n < 0) return std::unexpected(sysError("write", pathForErrors, errno));
      written = static_cast<std::size_t>(n);
    }
    data.remove_prefix(written);
    offset += written;
  }
  return {};
}

std::expected<std::string, Error> readOpenFile(int fd, std::string_view pathForErrors) {
  auto st = fstat(fd, pathForErrors);
  if (!st) return std::unexpected(st.error());
  if (st->kind != ItemKind::file) return std::unexpected(sysError("read", pathForErrors, EINVAL));
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = read(fd, buffer, sizeof buffer, pathForErrors);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

std::expected<bool, Error> tryLock(int fd, std::string_view pathForErrors) {
  bool taken = false;
  int code = onFile(fd, [&](Tree&, memory::OpenItem& item) {
    taken = item.node->lockedBy < 0 || item.node->lockedBy == fd;
    if (taken) item.node->lockedBy = fd;
    return 0;
  });
  if (code != 0) return std::unexpected(sysError("lock", pathForErrors, code));
  return taken;
}

std::expected<void, Error> replaceFile(CallPath path, Permissions mode, std::string_view content) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto found = memory::resolvePath(t, path, false);
  int code = !found ? found.error() : memory::faultOn(t, Call::create, *found);
  if (code != 0) return std::unexpected(openFailure(path.text(), code));
  NodePtr file = t.make(ItemKind::file, mode);
  for (std::uint64_t done = 0; done < content.size();) {
    auto n = memory::writeBytes(t, file, content.substr(static_cast<std::size_t>(done)), done);
    if (!n) return std::unexpected(sysError("write", path.text(), n.error()));
    done += *n;
  }
  if (found->node && found->node->kind == ItemKind::folder) {
    return std::unexpected(sysError("rename", path.text(), path.text(), EISDIR));
  }
  t.detach(found->parent, found->name);
  t.attach(found->parent, found->name, file);
  return {};
}

namespace {

std::expected<Fd, Error> openForWriting(CallPath path, Permissions mode, bool truncate) {
  return openPath(path, {.reads = false, .writes = true, .create = true, .truncate = truncate, .mode = mode});
}

}  // namespace

std::expected<Fd, Error> openToRewrite(CallPath path, Permissions mode) { return openForWriting(path, mode, true); }

std::expected<Fd, Error> openToOverwrite(CallPath path, Permissions mode) { return openForWriting(path, mode, false); }

std::expected<std::vector<FolderEntry>, Error> readFolderEntries(int dirFd, std::string_view pathForErrors) {
  FolderNames names;
  if (auto read = readFolderNames(dirFd, pathForErrors, names); !read) return std::unexpected(read.error());
  std::vector<FolderEntry> entries;
  entries.reserve(names.names.size());
  for (const auto& name : names.names) entries.push_back(FolderEntry{std::string(names.view(name)), name.type});
  return entries;
}

std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out) {
  out.clear();
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  auto folder = memory::heldFolder(t, dirFd);
  int code = !folder ? folder.error() : memory::faultOnItem(t, Call::list, *folder);
  if (code != 0) return std::unexpected(sysError("readdirent", pathForErrors, code));
  for (const auto& [name, node] : (*folder)->entries) {
    out.names.push_back({static_cast<std::uint32_t>(out.bytes.size()), static_cast<std::uint32_t>(name.size()),
                         node->kind == ItemKind::folder ? EntryType::folder : EntryType::notFolder});
    out.bytes.append(name.c_str(), name.size() + 1);  // with its NUL
  }
  // What was to vanish after this listing goes now.
  std::erase_if(t.vanishing, [&](const memory::Vanishing& gone) {
    if (gone.parent.lock() != *folder) return false;
    t.detach(*folder, gone.name);
    return true;
  });
  return {};
}

std::expected<void, Error> fillRandom(unsigned char* buffer, std::size_t size) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t done = 0; done < size;) {
    std::size_t step = std::min<std::size_t>(size - done, 256);
    if (::getentropy(buffer + done, step) != 0) return std::unexpected(sysError("getentropy", errno));
    done += step;
  }
  return {};
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = detail::openFileCeiling(limit.rlim_max);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t usableProcessors() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace kestrow::sys
