// The file system in memory itself, shared by the memory build's two files: its items, the table of
// open descriptors and the faults set on them, looked up under the one lock that every call takes
// (memory_tree.cpp holds the lookup and the controls of memory_files.h, sys_memory.cpp the calls
// of sys.h). Only those two files include it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/memory/memory_files.h"
#include "core/os/sys.h"

namespace kestrow::sys::memory {

inline constexpr std::uint64_t deviceNumber = 0x6d656d;          // one volume, told apart from the disk's
inline constexpr std::uint64_t roomWithoutEnd = std::uint64_t{1} << 40;  // what freeRoom says when no end is set
inline constexpr std::size_t nameMax = 255;
inline constexpr int linkDepthMax = 40;  // as Linux: more links on one lookup fail with ELOOP
inline constexpr std::uint64_t blockSize = 4096;

// The bytes that every file's content takes, the files no name holds but a descriptor still does
// among them: what fills the room that noSpaceAfter sets.
extern std::atomic<std::uint64_t> bytesStored;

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
extern const mode_t creationMaskAtStart;

// The time now, in Unix seconds.
std::int64_t now();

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
    workingFolder.assign(1, '/');
    roomEnd.reset();
    faults.clear();
    vanishing.clear();
    for (auto& [fd, item] : open) item.node->lockedBy = -1;
  }
};

Tree& tree();

// What a path led to: the folder that holds (or would hold) its last name, that name, and the item
// under it, null when there is none.
struct Found {
  NodePtr parent;
  std::string name;
  NodePtr node;
};

// The folder that holds `folder` (".."); the root holds itself.
NodePtr parentOf(const NodePtr& folder);

// Looks `path` up from the folder `start` (the root for an absolute path); a link at any element but
// the last is followed, at the last one only with `followFinal` (or a final "/"). The failure is
// the errno the system gives for it.
std::expected<Found, int> resolve(Tree& t, const NodePtr& start, std::string_view path, bool followFinal,
                                  int depth = 0);
// resolve for a path the caller gave: relative paths start at the working folder, and a path
// holding a NUL byte names nothing (EINVAL), as with the system.
std::expected<Found, int> resolvePath(Tree& t, CallPath path, bool followFinal);
// The folder that the memory descriptor `dirFd` holds open; EBADF for any other descriptor, ENOTDIR
// for a file's.
std::expected<NodePtr, int> heldFolder(Tree& t, int dirFd);
// resolve for the entry `name` of the held folder `dirFd`, never following a link there.
std::expected<Found, int> resolveAt(Tree& t, int dirFd, const char* name);

// The code of the fault set on `call` for what `found` names, 0 when none is.
int faultOn(Tree& t, Call call, const Found& found);
// The same for a call on an open item.
int faultOnItem(Tree& t, Call call, const NodePtr& node);

// Whether `fd` is one of the memory file system's descriptors.
bool isMemoryDescriptor(int fd);
// A new descriptor for `node`, open to read, to write or both.
int addOpen(Tree& t, const NodePtr& node, bool reads, bool writes);

// The metadata of `node` as the disk's record would give it.
Metadata metadataOfNode(const Node& node);

// Writes `bytes` at `offset` of the file `file`, as much as the room left takes: the count
// written, or ENOSPC when not one byte fits.
std::expected<std::size_t, int> writeBytes(Tree& t, const NodePtr& file, std::string_view bytes, std::uint64_t offset);
// Reads up to `size` bytes at `offset` of the file `node`, the hole past its stored bytes as zeros.
std::size_t readBytes(const Node& node, char* buffer, std::size_t size, std::uint64_t offset);

}  // namespace kestrow::sys::memory
