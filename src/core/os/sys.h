// The one place where the agent calls the file system. Every wrapper retries on EINTR and builds its
// failure text through sysError, so callers never touch errno. It speaks the agent's own terms, never
// the system's: a Metadata record in place of the system's, opens named for what they do in place of
// flags, failures told apart by their ErrorKind, ids of the layer's own (identities.h), so that no
// caller needs a system header. The POSIX systems share posix/sys.cpp; where Linux has a faster
// call, the wrapper is defined twice: linux/sys_linux.cpp, and portable/sys_portable.cpp for macOS
// and the portable build. Windows defines every call in windows/ (sys_windows.cpp and its files_*),
// and the tests' memory build in memory/sys_memory.cpp. The calls made of the others alone are
// defined once for all, in sys_composed.cpp. All of them are safe to call from any number of
// threads; none keeps state.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os/error.h"
#include "core/os/identities.h"

namespace kestrow::sys {

namespace detail {
struct PathAccess;
}

// A path as the wrappers below take it. The system reads a path only up to its first NUL byte, so a
// text holding one would reach a file the text does not name: no wrapper can hand such a text to
// the system, since the C string is reached only through detail::PathAccess, which fails a path
// holding a NUL with EINVAL (as the system fails a name it cannot take) before any call is made.
// It refers to the caller's text, so it lives no longer than the call it is passed to.
class CallPath {
 public:
  CallPath(const std::string& text) : data_(text.c_str()), size_(text.size()) {}  // NOLINT: implicit
  CallPath(const char* text) : data_(text), size_(std::strlen(text)) {}          // NOLINT: implicit

  // The whole text, NUL bytes included, as failure texts name it.
  std::string_view text() const { return {data_, size_}; }

 private:
  friend struct detail::PathAccess;
  const char* data_;
  std::size_t size_;
};

// An owned file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the close's own failure (for writes whose close can fail).
  std::expected<void, Error> close(std::string_view path);

 private:
  int fd_ = -1;
};

// Which file a name referred to when it was looked at: its volume and file number. Two names, or
// one name looked at twice, refer to the same item exactly when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What an item is, as its own metadata says.
enum class ItemKind : unsigned char {
  file,    // a regular file
  folder,
  link,    // a symbolic link, looked at itself
  stream,  // a pipe, socket or character device: reading it may never reach an end
  other,   // a block device, or anything else the system has
};

// An item's metadata in the agent's own terms, as the calls below read it from the system.
struct Metadata {
  ItemKind kind = ItemKind::other;
  std::int64_t size = 0;        // in bytes; for a link, the length of the path it holds
  std::int64_t modSeconds = 0;  // the modification time in Unix seconds, rounded down
  FileIdentity identity;
  Permissions permissions = 0;
  AccountId owner = 0;
  GroupId group = 0;
  std::uint64_t links = 0;        // how many names the item has
  std::uint64_t allocated = 0;    // the bytes of disk the item's blocks take
  // Whether the content is only in the cloud: on macOS a dataless file, which a file provider
  // (iCloud Drive, among others) has evicted and which reading would have to download; never on Linux.
  bool onlyInCloud = false;
};

// Whether two records describe one item (under two names, or one name looked at twice).
inline bool sameItem(const Metadata& a, const Metadata& b) { return a.identity == b.identity; }

// The failure of opening `path` with errno `code`, as every open below reports it. On macOS its
// reason says, after the system's own text, what the user can do where macOS's protections refused
// the open (platform_rules.h, darwinOpenReason); elsewhere it is the system's text alone.
Error openFailure(std::string_view path, int code);
// The same for a refusal of kind `kind` that the agent finds itself, as if the open had failed so.
Error openFailure(std::string_view path, ErrorKind kind);

// What an open by path does with a link that the path's final element names.
enum class FinalLink : unsigned char {
  follow,  // opens what the link leads to
  refuse,  // fails (isALink): the item must be the path's own
};
// Opens the folder `path` to read its entries; anything but a folder fails (notAFolder). A link
// met on the way is followed, at any element but the last, whatever `finalLink` says.
std::expected<Fd, Error> openFolder(CallPath path, FinalLink finalLink = FinalLink::follow);
// Opens the folder `name` below the held folder `dirFd`, never through a link there (isALink), so
// that what it opens lies inside the held folder. Failures name `pathForErrors`.
std::expected<Fd, Error> openFolderAt(int dirFd, const char* name, std::string_view pathForErrors);
// Opens what `path` names for reading, following a link. The open never waits for a pipe's writer;
// a read of a pipe with none may then find nothing yet instead of waiting.
std::expected<Fd, Error> openToRead(CallPath path);
// Opens the entry `name` of the held folder `dirFd` for reading as openToRead does, but a link
// there is refused (isALink) rather than followed.
std::expected<Fd, Error> openToReadAt(int dirFd, const char* name, std::string_view pathForErrors);
// Opens the entry `name` of the held folder `dirFd` for reading and writing, creating it private
// (0600 less the creation mask) when missing, a link there refused (isALink), without waiting on a
// pipe: the file that a lock is taken on.
std::expected<Fd, Error> openLockFileAt(int dirFd, const char* name, std::string_view pathForErrors);
// The metadata of what `path` names, a link there followed (stat) or looked at itself (lstat).
std::expected<Metadata, Error> stat(CallPath path);
std::expected<Metadata, Error> lstat(CallPath path);
// The metadata of the open file or folder `fd`.
std::expected<Metadata, Error> fstat(int fd, std::string_view pathForErrors);
// The metadata of the entry `name` of the open folder `dirFd`, a link there looked at itself.
std::expected<Metadata, Error> lstatAt(int dirFd, const char* name, std::string_view pathForErrors);
// The metadata of the entry `name` of a folder, links not followed: relative to the open folder
// `dirFd` (no path lookup) when it is open, else by the entry's full `path`, which failures name.
std::expected<Metadata, Error> lstatChild(int dirFd, const char* name, CallPath path);
std::expected<void, Error> mkdir(CallPath path, Permissions mode);
std::expected<void, Error> rename(CallPath from, CallPath to);
std::expected<void, Error> unlink(CallPath path);
std::expected<void, Error> rmdir(CallPath path);
// Removes the entry `name`, anything but a folder, in the open folder `dirFd`. Failures name
// `pathForErrors` with "unlink".
std::expected<void, Error> unlinkAt(int dirFd, const char* name, std::string_view pathForErrors);
// Removes the empty folder `name` in the open folder `dirFd`. Failures name `pathForErrors` with "rmdir".
std::expected<void, Error> rmdirAt(int dirFd, const char* name, std::string_view pathForErrors);

// An anonymous read-write file in `folder` that no name refers to; it is gone once closed.
std::expected<Fd, Error> openTempFile(CallPath folder);
// A name that a file has only for a while: removed when this object goes, unless dropped first.
class TemporaryName {
 public:
  TemporaryName() = default;
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName();
  TemporaryName(TemporaryName&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // Removes the name now; failures name it.
  std::expected<void, Error> remove();
  // Lets the name be: the file under it was renamed, or is meant to stay.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// A read-write file made in a folder so that it can take a name there later. Where the folder's
// file system has anonymous files it is one, which no name refers to. Elsewhere a file of its own
// stands in, under a temporary name in the folder that records its owner (process id and start
// time), private (0600) until it is put in place: the name goes with this object, so a file never
// put in place leaves nothing behind, and the name a killed owner left is removed by
// removeDeadStandIns.
struct FolderFile {
  Fd file;
  std::string folder;           // the folder it was made in
  TemporaryName temporaryName;  // empty for an anonymous file
  Permissions placedMode = 0;        // the permission bits it takes when put in place
};
// A FolderFile in `folder` that takes, when put in place, the mode a new file created there with
// `mode` gets (`mode` less the creation mask).
std::expected<FolderFile, Error> openFolderFile(CallPath folder, Permissions mode);
// Puts `file` in place as the new file `path` on the same file system, with its placedMode: EEXIST
// when something already has that name (a link there is not followed, nothing is replaced).
std::expected<void, Error> placeNewFile(FolderFile& file, CallPath path);

enum class Switched {
  yes,        // `path` names the new file; the chosen one is gone
  nameMoved,  // `path` no longer named the chosen file alone: nothing was replaced
};
// Puts `file`, with its placedMode, in place of the file `chosen` that `path` names, which must be a
// regular file with that one name. Where the volume can exchange two names in one step, the switch
// is that exchange, after which what it displaced is looked at: anything but the chosen file with
// no other name (a link swapped in, a second name made meanwhile, another file) is exchanged back.
// Elsewhere the name is checked just before a rename, and another program can still change it in
// between. Either way the name refers to the old file or the new one, never to neither.
std::expected<Switched, Error> switchInFile(FolderFile& file, CallPath path, FileIdentity chosen);
// Renames `from` to `to` unless `to` exists (EEXIST then), in one step where the volume can; where
// it refuses that (some file systems, older kernels) through a link, and where it has no links
// either, by a rename that follows a check for `to`.
std::expected<void, Error> renameNoReplace(CallPath from, CallPath to);
// Removes, in `folder`, the stand-in files (see FolderFile) of this account whose owner has ended;
// nothing else. Best effort: nothing fails.
void removeDeadStandIns(CallPath folder);
// Gives the new file `toFd` exactly what the file `fromFd` carries besides its content, owner and
// permission bits: its extended attributes and none it lacks, its access control list or none (one
// of the attributes on Linux, kept apart on macOS), and on macOS its creation and added dates and
// its owner's flags; a write's own clearing (file capabilities) is followed. False where any of
// that cannot be done, or where only a write in place keeps the file as it is.
bool matchAttributes(int fromFd, int toFd);
// Gives the open file or folder `fd` the permission bits `mode`.
std::expected<void, Error> changeMode(int fd, Permissions mode, std::string_view pathForErrors);
// Gives the file `fd` the group `group`, its owner unchanged.
std::expected<void, Error> changeGroup(int fd, GroupId group, std::string_view pathForErrors);
// The account this process acts as (its effective user id).
AccountId ownAccount();
// Copies the `count` bytes at `offset` of the file `fromFd` to the same offset of `toFd`, inside the
// kernel where it can; neither descriptor's position moves. Failures name `toPathForErrors`.
std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors);
// Gives the disk blocks of the `count` bytes at `offset` of `fd` back to the file system; they read
// as zeros afterwards. Only where the file system can, and on macOS only the whole blocks inside
// the range. False when the file system cannot give blocks back (it has no hole punching, or
// refused), so that a caller counts on nothing coming back; nothing fails.
bool releaseRange(int fd, std::uint64_t offset, std::uint64_t count);
// The free room, in bytes, that this process may use on the file system of `fd`.
std::expected<std::uint64_t, Error> freeRoom(int fd, std::string_view pathForErrors);
// Gives disk blocks to every hole in the first `count` bytes of `fd` (no further than its size),
// leaving its size and content as they are, so that overwriting those bytes needs no more room:
// ENOSPC when the room is not there. Where the file system cannot allocate ahead, its free space is
// checked against what the holes could need instead.
std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors);
// Sets the size of the file `fd`, cutting or extending it.
std::expected<void, Error> resize(int fd, std::uint64_t size, std::string_view pathForErrors);

// Reads up to `size` bytes; 0 means end of file.
std::expected<std::size_t, Error> read(int fd, char* buffer, std::size_t size, std::string_view pathForErrors);
// Reads up to `size` bytes at `offset`, leaving the file offset alone; 0 means end of file.
std::expected<std::size_t, Error> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                                         std::string_view pathForErrors);
// Tells the system that `fd` will be read once from start to end; only a hint, so nothing fails.
void adviseSequential(int fd);
// Tells the system that the memory at `data` will be filled whole, so that it may back it with
// large pages and fault it in a few times rather than once every 4 KiB; only a hint.
void adviseFilledWhole(void* data, std::size_t size);
// The descriptors of this process's standard output and standard error.
inline constexpr int standardOutput = 1;
inline constexpr int standardError = 2;

// Writes every byte, going on after short writes.
std::expected<void, Error> writeAll(int fd, std::string_view data, std::string_view pathForErrors);
// Writes every byte at `offset`, leaving the file position alone.
std::expected<void, Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                      std::string_view pathForErrors);
// Reads the whole file at `path`.
std::expected<std::string, Error> readFile(CallPath path);

// Reads the rest of the open regular file `fd`; anything else fails with EINVAL.
std::expected<std::string, Error> readOpenFile(int fd, std::string_view pathForErrors);

// Takes an exclusive advisory lock on the open file `fd` unless another open file holds one, without
// waiting: true when taken (the lock goes with the descriptor), false when another holds it.
std::expected<bool, Error> tryLock(int fd, std::string_view pathForErrors);

// Gives the file at `path` the content `content` and the mode `mode` in one step that a crash or a
// failure never leaves half done: a new file beside it is written, flushed to the disk, and renamed
// over it. A link at `path` is replaced, not followed; the old file's mode is not kept.
std::expected<void, Error> replaceFile(CallPath path, Permissions mode, std::string_view content);

// Opens `path` for writing, following a link there: a missing file is created with `mode` less the
// creation mask; an existing one is cut to zero and keeps its identity, mode, owner and other names.
// A pipe that nobody reads fails at once (ENXIO) instead of waiting for a reader; once open, the
// descriptor blocks, so writes to a slow reader wait for room in the pipe.
std::expected<Fd, Error> openToRewrite(CallPath path, Permissions mode);
// Opens `path` as openToRewrite does, but leaves an existing file's content as it is.
std::expected<Fd, Error> openToOverwrite(CallPath path, Permissions mode);
// Opens `path` as openToRewrite does, lets `fill` write the content to the descriptor, and closes
// it; fill's failure wins over the close's.
template <std::invocable<int> Fill>
std::expected<void, Error> rewriteFile(CallPath path, Permissions mode, Fill&& fill) {
  auto file = openToRewrite(path, mode);
  if (!file) return std::unexpected(file.error());
  if (std::expected<void, Error> written = fill(file->get()); !written) return written;
  return file->close(path.text());
}
// rewriteFile with the bytes `content`.
std::expected<void, Error> rewriteFile(CallPath path, Permissions mode, std::string_view content);

// An entry's own type as the folder reading reports it: some file systems do not say.
enum class EntryType : unsigned char {
  unknown,
  folder,     // a folder of its own, never a link to one
  notFolder,  // anything else, a link to a folder included
};

// An entry's own metadata as the folder reading itself gave it, where the system's reading has it
// (on Windows the directory records do): its kind (a link not followed), size and modification
// time, what lstatChild reads for it, so that a listing or a walk needs no lookup per name.
struct EntryFacts {
  ItemKind kind = ItemKind::other;
  std::int64_t size = 0;
  std::int64_t modSeconds = 0;
};

// One entry of a folder: its name, its own type and, where the reading gives them, its facts.
struct FolderEntry {
  std::string name;
  EntryType type;
  std::optional<EntryFacts> facts = std::nullopt;  // never on Linux and macOS
};

// What the type that the folder reading gave an entry says: a folder of its own (never a link), not
// one, or nothing, when the file system gave no type and only the entry's own metadata, links not
// followed, can tell.
inline std::optional<bool> isFolderByType(EntryType type) {
  if (type == EntryType::unknown) return std::nullopt;
  return type == EntryType::folder;
}
// Whether an entry is a folder of its own: by its type where the reading gave one, else by `meta`,
// its own metadata read without following a link. Every reading of folders decides by this rule.
bool isOwnFolderByTypeOrMeta(EntryType type, const Metadata& meta);
// The same by the facts the reading gave.
inline bool isOwnFolderByTypeOrFacts(EntryType type, const EntryFacts& facts) {
  return isFolderByType(type).value_or(facts.kind == ItemKind::folder);
}

// Reads every entry of the open folder `dirFd` except "." and "..", in the order the file system
// gives them. Fails as a whole when any read fails.
std::expected<std::vector<FolderEntry>, Error> readFolderEntries(int dirFd, std::string_view pathForErrors);

// The entries of one folder packed into one buffer, for walks that read many folders: each name is
// stored NUL-terminated in `bytes` and described by its offset, length and own type.
struct FolderNames {
  struct Name {
    std::uint32_t offset;
    std::uint32_t length;
    EntryType type;
  };
  std::string bytes;
  std::vector<Name> names;
  // The facts the reading gave, by the offset of their name and in the order of reading (so that
  // sorting `names` leaves them found); empty where the reading gives names and types alone.
  std::vector<std::pair<std::uint32_t, EntryFacts>> facts;

  const char* cString(const Name& name) const { return bytes.data() + name.offset; }
  std::string_view view(const Name& name) const { return {bytes.data() + name.offset, name.length}; }
  // The facts the reading gave `name`, if it gave them.
  std::optional<EntryFacts> factsOf(const Name& name) const {
    if (facts.empty()) return std::nullopt;
    auto found = std::lower_bound(facts.begin(), facts.end(), name.offset,
                                  [](const auto& entry, std::uint32_t offset) { return entry.first < offset; });
    if (found == facts.end() || found->first != name.offset) return std::nullopt;
    return found->second;
  }
  void clear() {
    bytes.clear();
    names.clear();
    facts.clear();
  }
};

// Like readFolderEntries, into `out` (emptied first, its storage reused).
std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out);

// Fills `buffer` with bytes from the system's cryptographic random source.
std::expected<void, Error> fillRandom(unsigned char* buffer, std::size_t size);

// Raises this process's soft limit on open files to its hard limit (on macOS no further than
// OPEN_MAX and kern.maxfilesperproc, which the kernel enforces whatever the hard limit says). Best
// effort: nothing fails.
void raiseOpenFileLimit();

// Makes the C library's allocator give a large block back to the system when it is freed, and keep
// no more than a few pages of free room at the top of each thread's heap: a connection that needed
// a megabyte for one request then costs an idle connection's memory again, on any number of
// processors. Call once at start, before any thread is started.
void giveFreedMemoryBack();

// How many processors this process may run on: those online and in its affinity mask; at least 1.
std::size_t usableProcessors();

}  // namespace kestrow::sys
