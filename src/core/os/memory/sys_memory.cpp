// The file calls of sys.h on a tree in memory: linked, in the test build only, in place of
// posix/sys.cpp and the system's own file calls, so that the file routes and the walks run on it
// exactly as on the disk, with the faults of memory_files.h set up in one line. It keeps a tree of
// folders, files (their bytes in memory, a hole past the last byte written) and links, each with an
// identity, a link count, permission bits, an owner and a modification time, and a table of open
// descriptors, all behind one lock: the walks read folders on many threads. Failures carry the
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
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/memory/memory_files.h"
#include "core/os/posix/internal.h"
#include "core/os/sys.h"

namespace kestrow::sys {

namespace memory {
namespace {

constexpr std::uint64_t deviceNumber = 0x6d656d;          // one volume, told apart from the disk's
constexpr std::uint64_t roomWithoutEnd = std::uint64_t{1} << 40;  // what freeRoom says when no end is set
constexpr std::size_t nameMax = 255;
constexpr int linkDepthMax = 40;  // as Linux: more links on one lookup fail with ELOOP
constexpr std::uint64_t blockSize = 4096;

// The bytes that every file's content takes, the files no name holds but a descriptor still does
// among them: what fills the room that noSpaceAfter sets.
std::atomic<std::uint64_t> bytesStored{0};

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  ItemKind kind = ItemKind::file;
  std::uint64_t number = 0;
  Permissions permissions = 0;
  AccountId owner = 0;
  GroupId group = 0;
  std::int64_t modSeconds = 0;
  std::uint64_t names = 0;  // the names it has in folders
  // A file's: the bytes stored; past them, up to `size`, a hole that reads as zeros.
  std::string data;
  std::uint64_t size = 0;
  std::string target;  // a link's
  // A folder's entries, and the folder that holds it ("..").
  std::map<std::string, NodePtr, std::less<>> entries;
  std::weak_ptr<Node> parent;
  int lockedBy = -1;  // the descriptor whose lock the file holds

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Its bytes give their room back once nothing holds the item.
  ~Node() { bytesStored -= data.size(); }

  // Stores `count` bytes of content (cut, or grown with zeros), keeping the count of room taken.
  void store(std::uint64_t count) {
    bytesStored -= data.size();
    data.resize(static_cast<std::size_t>(count), '\0');
    bytesStored += data.size();
  }
};

struct OpenItem {
  NodePtr node;
  std::uint64_t position = 0;
  bool reads = false;
  bool writes = false;
};

struct Fault {
  Call call;
  std::weak_ptr<Node> parent;  // the folder and name the fault was set on
  std::string name;
  std::weak_ptr<Node> node;    // what the name held then, if anything
  int code;
};

struct Vanishing {
  std::weak_ptr<Node> parent;
  std::string name;
};

// The process's creation mask, read while the program is loaded, before any thread runs.
const mode_t creationMaskAtStart = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The whole file system; it exists only in the test build that links this file.
struct Tree {
  std::mutex mutex;
  NodePtr root;
  std::string workingFolder = "/";
  std::uint64_t nextNumber = 2;
  int nextDescriptor = firstDescriptor;
  std::map<int, OpenItem> open;
  std::optional<std::uint64_t> roomEnd;  // where bytesStored may reach, when there is an end
  std::vector<Fault> faults;
  std::vector<Vanishing> vanishing;

  Tree() { resetLocked(); }

  // The room left, when there is an end.
  std::optional<std::uint64_t> room() const {
    if (!roomEnd) return std::nullopt;
    const std::uint64_t stored = bytesStored;
    return stored < *roomEnd ? *roomEnd - stored : 0;
  }

  NodePtr make(ItemKind kind, Permissions permissions) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->number = nextNumber++;
    node->permissions = permissions & 07777;
    node->owner = ::geteuid();
    node->group = ::getegid();
    node->modSeconds = now();
    return node;
  }

  void attach(const NodePtr& folder, const std::string& name, const NodePtr& node) {
    folder->entries[name] = node;
    ++node->names;
    if (node->kind == ItemKind::folder) node->parent = folder;
    folder->modSeconds = now();
  }

  void detach(const NodePtr& folder, const std::string& name) {
    auto at = folder->entries.find(name);
    if (at == folder->entries.end()) return;
    --at->second->names;
    folder->entries.erase(at);
    folder->modSeconds = now();
  }

  void resetLocked() {
    root = make(ItemKind::folder, 0755);
    root->parent = root;
    root->names = 1;
    attach(root, "tmp", make(ItemKind::folder, 01777));
    workingFolder = "/";
    roomEnd.reset();
    faults.clear();
    vanishing.clear();
    for (auto& [fd, item] : open) item.node->lockedBy = -1;
  }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

// What a path led to: the folder that holds (or would hold) its last name, that name, and the item
// under it, null when there is none.
struct Found {
  NodePtr parent;
  std::string name;
  NodePtr node;
};

NodePtr parentOf(const NodePtr& folder) {
  NodePtr up = folder->parent.lock();
  return up ? up : folder;
}

// Looks `path` up from the folder `start` (the root for an absolute path); a link at any element but
// the last is followed, at the last one only with `followFinal` (or a final "/"). The failure is
// the errno the system gives for it.
std::expected<Found, int> resolve(Tree& t, const NodePtr& start, std::string_view path, bool followFinal,
                                  int depth = 0) {
  if (depth > linkDepthMax) return std::unexpected(ELOOP);
  if (path.empty()) return std::unexpected(ENOENT);
  NodePtr folder = path.front() == '/' ? t.root : start;
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  const bool trailingSlash = path.back() == '/';
  if (parts.empty()) return Found{parentOf(t.root), "", t.root};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.size() > nameMax) return std::unexpected(ENAMETOOLONG);
    if (part == ".") continue;
    if (part == "..") {
      folder = parentOf(folder);
      continue;
    }
    auto at = folder->entries.find(part);
    if (at == folder->entries.end()) return std::unexpected(ENOENT);
    NodePtr next = at->second;
    if (next->kind == ItemKind::link) {
      auto through = resolve(t, folder, next->target, true, depth + 1);
      if (!through) return through;
      if (!through->node) return std::unexpected(ENOENT);
      next = through->node;
    }
    if (next->kind != ItemKind::folder) return std::unexpected(ENOTDIR);
    folder = next;
  }
  std::string_view last = parts.back();
  if (last.size() > nameMax) return std::unexpected(ENAMETOOLONG);
  if (last == "." || last == "..") {
    NodePtr node = last == "." ? folder : parentOf(folder);
    return Found{parentOf(node), std::string(last), node};
  }
  Found found{folder, std::string(last), nullptr};
  if (auto at = folder->entries.find(last); at != folder->entries.end()) found.node = at->second;
  if (found.node && found.node->kind == ItemKind::link && (followFinal || trailingSlash)) {
    return resolve(t, folder, found.node->target, true, depth + 1);
  }
  if (trailingSlash && found.node && found.node->kind != ItemKind::folder) return std::unexpected(ENOTDIR);
  return found;
}

// resolve for a path the caller gave: relative paths start at the working folder, and a path
// holding a NUL byte names nothing (EINVAL), as with the system.
std::expected<Found, int> resolvePath(Tree& t, CallPath path, bool followFinal) {
  if (detail::PathAccess::forSystem(path) == nullptr) return std::unexpected(EINVAL);
  auto working = resolve(t, t.root, t.workingFolder, true);
  NodePtr start = working && working->node && working->node->kind == ItemKind::folder ? working->node : t.root;
  return resolve(t, start, path.text(), followFinal);
}

// The folder that the memory descriptor `dirFd` holds open; EBADF for any other descriptor, ENOTDIR
// for a file's.
std::expected<NodePtr, int> heldFolder(Tree& t, int dirFd) {
  auto at = t.open.find(dirFd);
  if (at == t.open.end()) return std::unexpected(EBADF);
  if (at->second.node->kind != ItemKind::folder) return std::unexpected(ENOTDIR);
  return at->second.node;
}

// resolve for the entry `name` of the held folder `dirFd`, never following a link there.
std::expected<Found, int> resolveAt(Tree& t, int dirFd, const char* name) {
  auto folder = heldFolder(t, dirFd);
  if (!folder) return std::unexpected(folder.error());
  return resolve(t, *folder, name, false);
}

// The code of the fault set on `call` for what `found` names, 0 when none is.
int faultOn(Tree& t, Call call, const Found& found) {
  for (const Fault& fault : t.faults) {
    if (fault.call != call) continue;
    if (fault.parent.lock() == found.parent && fault.name == found.name) return fault.code;
    if (found.node && fault.node.lock() == found.node) return fault.code;
  }
  return 0;
}

// The same for a call on an open item.
int faultOnItem(Tree& t, Call call, const NodePtr& node) {
  for (const Fault& fault : t.faults) {
    if (fault.call == call && fault.node.lock() == node) return fault.code;
  }
  return 0;
}

bool isMemoryDescriptor(int fd) { return fd >= firstDescriptor; }

int addOpen(Tree& t, const NodePtr& node, bool reads, bool writes) {
  const int fd = t.nextDescriptor++;
  t.open[fd] = OpenItem{node, 0, reads, writes};
  return fd;
}

Metadata metadataOfNode(const Node& node) {
  Metadata meta;
  meta.kind = node.kind;
  meta.modSeconds = node.modSeconds;
  meta.identity = {deviceNumber, node.number};
  meta.permissions = node.permissions;
  meta.owner = node.owner;
  meta.group = node.group;
  switch (node.kind) {
    case ItemKind::folder: {
      meta.size = static_cast<std::int64_t>(blockSize);
      meta.allocated = blockSize;
      meta.links = 2;
      for (const auto& [name, entry] : node.entries) meta.links += entry->kind == ItemKind::folder;
      break;
    }
    case ItemKind::link:
      meta.size = static_cast<std::int64_t>(node.target.size());
      meta.links = node.names;
      break;
    default:
      meta.size = static_cast<std::int64_t>(node.size);
      meta.allocated = (node.data.size() + blockSize - 1) / blockSize * blockSize;
      meta.links = node.names;
  }
  return meta;
}

// Writes `bytes` at `offset` of the file `node`, as much as the room left takes: the count
// written, or ENOSPC when not one byte fits.
std::expected<std::size_t, int> writeBytes(Tree& t, const NodePtr& file, std::string_view bytes, std::uint64_t offset) {
  if (int code = faultOnItem(t, Call::write, file); code != 0) return std::unexpected(code);
  Node& node = *file;
  std::size_t count = bytes.size();
  const std::uint64_t end = offset + count;
  const std::optional<std::uint64_t> room = t.room();
  if (room && end > node.data.size()) {
    const std::uint64_t growth = end - node.data.size();
    if (growth > *room) {
      const std::uint64_t reach = node.data.size() + *room;
      count = reach > offset ? static_cast<std::size_t>(reach - offset) : 0;
      if (count == 0) return std::unexpected(ENOSPC);
    }
  }
  const std::uint64_t written = offset + count;
  if (written > node.data.size()) {
    node.store(written);
  }
  std::copy_n(bytes.data(), count, node.data.data() + offset);
  node.size = std::max(node.size, written);
  node.modSeconds = now();
  return count;
}

std::size_t readBytes(const Node& node, char* buffer, std::size_t size, std::uint64_t offset) {
  if (offset >= node.size) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - offset));
  const std::size_t stored =
      offset < node.data.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(count, node.data.size() - offset)) : 0;
  std::copy_n(node.data.data() + offset, stored, buffer);
  std::fill(buffer + stored, buffer + count, '\0');
  return count;
}

// Removes the entry `found` names and, for a folder, everything below it from the tree.
void removeFound(Tree& t, const Found& found) { t.detach(found.parent, found.name); }

}  // namespace

void reset() {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  t.resetLocked();
}

void setWorkingFolder(std::string_view path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  t.workingFolder = path.starts_with('/') ? std::string(path) : t.workingFolder + "/" + std::string(path);
}

std::string workingFolder() {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return t.workingFolder;
}

void noSpaceAfter(std::uint64_t bytes) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  t.roomEnd = bytesStored + bytes;
}

std::expected<void, Error> failOn(Call call, std::string_view path, ErrorKind kind) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  const std::string text(path);
  auto found = resolvePath(t, text, false);
  if (!found) return std::unexpected(sysError("fault", path, found.error()));
  t.faults.push_back(Fault{call, found->parent, found->name, found->node, sysError("fault", path, kind).code});
  return {};
}

std::expected<void, Error> vanishAfterListing(std::string_view path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  const std::string text(path);
  auto found = resolvePath(t, text, false);
  if (!found) return std::unexpected(sysError("fault", path, found.error()));
  if (!found->node) return std::unexpected(sysError("fault", path, ENOENT));
  t.vanishing.push_back(Vanishing{found->parent, found->name});
  return {};
}

std::expected<void, Error> makeLink(std::string_view target, std::string_view path) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  const std::string text(path);
  auto found = resolvePath(t, text, false);
  if (!found) return std::unexpected(sysError("symlink", path, found.error()));
  if (found->node) return std::unexpected(sysError("symlink", path, EEXIST));
  NodePtr link = t.make(ItemKind::link, 0777);
  link->target = std::string(target);
  t.attach(found->parent, found->name, link);
  return {};
}

std::expected<void, Error> setModTime(std::string_view path, std::int64_t seconds) {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  const std::string text(path);
  auto found = resolvePath(t, text, true);
  if (!found || !found->node) return std::unexpected(sysError("utimes", path, found ? ENOENT : found.error()));
  found->node->modSeconds = seconds;
  return {};
}

std::size_t openDescriptors() {
  Tree& t = tree();
  std::lock_guard lock(t.mutex);
  return t.open.size();
}

}  // namespace memory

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

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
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

Error openFailure(std::string_view path, ErrorKind kind) { return openFailure(path, sysError("open", path, kind).code); }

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

namespace detail {

Metadata metadataOf(const Stat& st) {
  Metadata meta;
  meta.kind = S_ISREG(st.st_mode)                                                   ? ItemKind::file
              : S_ISDIR(st.st_mode)                                                 ? ItemKind::folder
              : S_ISLNK(st.st_mode)                                                 ? ItemKind::link
              : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ? ItemKind::stream
                                                                                    : ItemKind::other;
  meta.size = static_cast<std::int64_t>(st.st_size);
  meta.modSeconds = modSeconds(st);
  meta.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  meta.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  meta.owner = static_cast<std::uint32_t>(st.st_uid);
  meta.group = static_cast<std::uint32_t>(st.st_gid);
  meta.links = static_cast<std::uint64_t>(st.st_nlink);
  meta.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  meta.onlyInCloud = contentOnlyInCloud(st);
  return meta;
}

}  // namespace detail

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

std::expected<Metadata, Error> lstatChild(int dirFd, const char* name, CallPath path) {
  return dirFd >= 0 ? lstatAt(dirFd, name, path.text()) : lstat(path);
}

bool isOwnFolderByTypeOrMeta(EntryType type, const Metadata& meta) {
  return isFolderByType(type).value_or(meta.kind == ItemKind::folder);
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
  memory::removeFound(t, *found);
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

TemporaryName::~TemporaryName() { (void)remove(); }

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    (void)remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::expected<void, Error> TemporaryName::remove() {
  if (path_.empty()) return {};
  std::string path = std::move(path_);
  path_.clear();
  return unlink(path);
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

std::expected<std::string, Error> readFile(CallPath path) {
  auto fd = openToRead(path);
  if (!fd) return std::unexpected(fd.error());
  return readOpenFile(fd->get(), path.text());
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

std::expected<void, Error> rewriteFile(CallPath path, Permissions mode, std::string_view content) {
  return rewriteFile(path, mode, [&](int fd) { return writeAll(fd, content, path.text()); });
}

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
