// The file system in memory: the lookup of a path in its tree, the faults that calls meet, the
// bytes of files, and the controls of memory_files.h that tests set it up with.
#include "core/os/memory/memory_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/posix/internal.h"

namespace kestrow::sys::memory {

std::atomic<std::uint64_t> bytesStored{0};

const mode_t creationMaskAtStart = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

Tree& tree() {
  static Tree instance;
  return instance;
}

NodePtr parentOf(const NodePtr& folder) {
  NodePtr up = folder->parent.lock();
  return up ? up : folder;
}

// Looks `path` up from the folder `start` (the root for an absolute path); a link at any element but
// the last is followed, at the last one only with `followFinal` (or a final "/"). The failure is
// the errno the system gives for it.
std::expected<Found, int> resolve(Tree& t, const NodePtr& start, std::string_view path, bool followFinal,
                                  int depth) {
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

}  // namespace kestrow::sys::memory
