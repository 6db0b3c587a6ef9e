// The file-system wrappers that are the same on every POSIX system; the ones with a Linux fast path
// live in sys_linux.cpp and their portable twins in sys_portable.cpp.
#include "core/os/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

#include "core/os/file_rules.h"
#include "core/base/paths.h"
#include "core/os/posix/internal.h"

namespace kestrow::sys {

namespace {

// The process's file-creation mask, read while the program is loaded: reading it means setting it
// for a moment, which no thread may see, and none runs yet.
const mode_t creationMaskAtStart = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

}  // namespace

using detail::retry;
using detail::retryOnPath;
using detail::retryOnPaths;
using detail::Stat;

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

std::expected<void, Error> Fd::close(std::string_view path) {
  int fd = release();
  // close is not retried on EINTR: on Linux the descriptor is gone whatever it returns.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(sysError("close", path, errno));
  return {};
}

Error openFailure(std::string_view path, int code) {
  Error failure = sysError("open", path, code);
  failure.reason = detail::openFailureReason(code);
  return failure;
}

std::expected<Fd, Error> detail::open(CallPath path, int flags, mode_t mode) {
  int fd = retryOnPath(path, [&](const char* p) { return ::open(p, flags | O_CLOEXEC, mode); });
  if (fd < 0) return std::unexpected(openFailure(path.text(), errno));
  return Fd(fd);
}

std::expected<Fd, Error> detail::openAt(int dirFd, const char* name, std::string_view pathForErrors, int flags,
                                        mode_t mode) {
  int fd = retry([&] { return ::openat(dirFd, name, flags | O_CLOEXEC, mode); });
  if (fd < 0) return std::unexpected(openFailure(pathForErrors, errno));
  return Fd(fd);
}

std::expected<Fd, Error> openFolder(CallPath path, FinalLink finalLink) {
  return detail::open(path, O_RDONLY | O_DIRECTORY | (finalLink == FinalLink::refuse ? O_NOFOLLOW : 0));
}

std::expected<Fd, Error> openFolderAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return detail::openAt(dirFd, name, pathForErrors, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

std::expected<Fd, Error> openToRead(CallPath path) { return detail::open(path, O_RDONLY | O_NONBLOCK); }

std::expected<Fd, Error> openToReadAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return detail::openAt(dirFd, name, pathForErrors, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

std::expected<Fd, Error> openLockFileAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return detail::openAt(dirFd, name, pathForErrors, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
}

namespace detail {

EntryType entryTypeOf(unsigned char type) {
  if (type == DT_UNKNOWN) return EntryType::unknown;
  return type == DT_DIR ? EntryType::folder : EntryType::notFolder;
}

}  // namespace detail

std::expected<Metadata, Error> stat(CallPath path) {
  Stat st;
  if (retryOnPath(path, [&](const char* p) { return ::stat(p, &st); }) != 0) {
    return std::unexpected(sysError("stat", path.text(), errno));
  }
  return detail::metadataOf(st);
}

std::expected<Metadata, Error> lstat(CallPath path) {
  Stat st;
  if (retryOnPath(path, [&](const char* p) { return ::lstat(p, &st); }) != 0) {
    return std::unexpected(sysError("lstat", path.text(), errno));
  }
  return detail::metadataOf(st);
}

std::expected<Metadata, Error> fstat(int fd, std::string_view pathForErrors) {
  Stat st;
  if (retry([&] { return ::fstat(fd, &st); }) != 0) return std::unexpected(sysError("stat", pathForErrors, errno));
  return detail::metadataOf(st);
}

std::expected<Metadata, Error> lstatAt(int dirFd, const char* name, std::string_view pathForErrors) {
  Stat st;
  if (retry([&] { return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
    return std::unexpected(sysError("lstat", pathForErrors, errno));
  }
  return detail::metadataOf(st);
}

std::expected<void, Error> mkdir(CallPath path, Permissions mode) {
  if (retryOnPath(path, [&](const char* p) { return ::mkdir(p, static_cast<mode_t>(mode)); }) != 0) {
    return std::unexpected(sysError("mkdir", path.text(), errno));
  }
  return {};
}

std::expected<void, Error> rename(CallPath from, CallPath to) {
  if (retryOnPaths(from, to, [](const char* f, const char* t) { return ::rename(f, t); }) != 0) {
    return std::unexpected(sysError("rename", from.text(), to.text(), errno));
  }
  return {};
}

namespace detail {

std::expected<void, Error> renameNoReplaceByLink(CallPath from, CallPath to) {
  if (retryOnPaths(from, to, [](const char* f, const char* t) { return ::link(f, t); }) == 0) return unlink(from);
  int code = errno;
  // FAT, exFAT and network shares have no links: a check, then a rename. Another program could
  // create `to` between the two; nothing better is left on such a volume.
  if (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP && code != ENOSYS) {
    return std::unexpected(sysError("rename", from.text(), to.text(), code));
  }
  Stat st;
  if (retryOnPath(to, [&](const char* p) { return ::lstat(p, &st); }) == 0) {
    return std::unexpected(sysError("rename", from.text(), to.text(), EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(sysError("rename", from.text(), to.text(), errno));
  return rename(from, to);
}

}  // namespace detail

std::expected<void, Error> changeMode(int fd, Permissions mode, std::string_view pathForErrors) {
  if (retry([&] { return ::fchmod(fd, static_cast<mode_t>(mode)); }) != 0) return std::unexpected(sysError("chmod", pathForErrors, errno));
  return {};
}

std::expected<void, Error> changeGroup(int fd, GroupId group, std::string_view pathForErrors) {
  if (retry([&] { return ::fchown(fd, static_cast<uid_t>(-1), group); }) != 0) {
    return std::unexpected(sysError("chown", pathForErrors, errno));
  }
  return {};
}

// The layer's own types hold the system's values unchanged.
static_assert(std::is_same_v<uid_t, AccountId> && std::is_same_v<gid_t, GroupId> && std::is_same_v<pid_t, ProcessId>);
static_assert(sizeof(mode_t) <= sizeof(Permissions));

AccountId ownAccount() { return ::geteuid(); }

namespace {

// Whether the regular files `first` and `second` in the folder `dirFd` hold the same bytes; nothing
// where either cannot be read.
std::optional<bool> sameContent(int dirFd, const char* first, const char* second) {
  int fds[2] = {-1, -1};
  const char* names[2] = {first, second};
  // Without blocking: a pipe swapped in for either name must not hold the sweep.
  for (int i = 0; i < 2; ++i) {
    fds[i] = retry([&] { return ::openat(dirFd, names[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  }
  const Fd a(fds[0]), b(fds[1]);
  if (!a.valid() || !b.valid()) return std::nullopt;
  for (const Fd* fd : {&a, &b}) {
    auto meta = fstat(fd->get(), "");
    if (!meta || meta->kind != ItemKind::file) return std::nullopt;
  }
  std::string one(64 * 1024, '\0'), other(64 * 1024, '\0');
  for (std::uint64_t offset = 0;; offset += one.size()) {
    auto n = readAt(a.get(), one.data(), one.size(), offset, first);
    auto m = readAt(b.get(), other.data(), other.size(), offset, second);
    if (!n || !m) return std::nullopt;
    if (*n != *m || std::memcmp(one.data(), other.data(), *n) != 0) return false;
    if (*n == 0) return true;
  }
}

// What the name that the stand-in `name` (in the folder `dirFd`) records holds; nothing where that
// cannot be told.
std::optional<rules::RecordedTarget> recordedTarget(int dirFd, const char* standIn, std::string_view name) {
  auto target = rules::standInTarget(name);
  if (!target) return rules::RecordedTarget::none;
  const std::string targetName(*target);
  auto there = lstatAt(dirFd, targetName.c_str(), "");
  if (!there) {
    if (there.error().code == ENOENT) return rules::RecordedTarget::missing;
    return std::nullopt;
  }
  if (there->kind != ItemKind::file) return rules::RecordedTarget::otherContent;
  auto same = sameContent(dirFd, standIn, targetName.c_str());
  if (!same) return std::nullopt;
  return *same ? rules::RecordedTarget::sameContent : rules::RecordedTarget::otherContent;
}

}  // namespace

void removeDeadStandIns(CallPath folder) {
  auto dir = openFolder(folder);
  if (!dir) return;
  FolderNames names;
  if (!readFolderNames(dir->get(), folder.text(), names)) return;
  const uid_t self = ownAccount();
  for (const auto& name : names.names) {
    auto owner = rules::standInOwner(names.view(name));
    if (!owner || !rules::ownerHasEnded(*owner, detail::processNow(owner->pid))) continue;
    // Only a file of this account's own: a folder or another account's file under such a name is
    // not one the agent made.
    auto st = lstatAt(dir->get(), names.cString(name), folder.text());
    if (!st || st->kind != ItemKind::file || st->owner != self) continue;
    auto target = recordedTarget(dir->get(), names.cString(name), names.view(name));
    if (!target) continue;  // nothing is decided on a guess
    switch (rules::fateOfDeadStandIn(names.view(name), *target)) {
      case rules::DeadStandIn::leave:
        continue;
      case rules::DeadStandIn::putInPlace: {
        const std::string from = paths::join(folder.text(), names.view(name));
        auto placed = renameNoReplace(from, paths::join(folder.text(), *rules::standInTarget(names.view(name))));
        // The new content stays under its name unless the target came back meanwhile.
        if (placed || placed.error().code != EEXIST) continue;
        break;
      }
      case rules::DeadStandIn::remove:
        break;
    }
    (void)unlinkAt(dir->get(), names.cString(name), folder.text());
  }
}

std::expected<void, Error> unlink(CallPath path) {
  if (retryOnPath(path, [](const char* p) { return ::unlink(p); }) != 0) {
    return std::unexpected(sysError("unlink", path.text(), errno));
  }
  return {};
}

std::expected<void, Error> rmdir(CallPath path) {
  if (retryOnPath(path, [](const char* p) { return ::rmdir(p); }) != 0) {
    return std::unexpected(sysError("rmdir", path.text(), errno));
  }
  return {};
}

namespace {

// unlinkat with `flags` (AT_REMOVEDIR or none), failing as the operation `op`.
std::expected<void, Error> removeAt(int dirFd, const char* name, std::string_view pathForErrors, int flags,
                                    std::string_view op) {
  if (retry([&] { return ::unlinkat(dirFd, name, flags); }) != 0) return std::unexpected(sysError(op, pathForErrors, errno));
  return {};
}

}  // namespace

std::expected<void, Error> unlinkAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return removeAt(dirFd, name, pathForErrors, 0, "unlink");
}

std::expected<void, Error> rmdirAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return removeAt(dirFd, name, pathForErrors, AT_REMOVEDIR, "rmdir");
}

namespace detail {

std::expected<std::string, Error> standInPath(CallPath folder) {
  auto started = processNow(::getpid());
  unsigned char random[6];
  if (auto filled = fillRandom(random, sizeof random); !filled) return std::unexpected(filled.error());
  std::uint64_t bits = 0;
  for (unsigned char byte : random) bits = bits << 8 | byte;
  // A start time that cannot be read is written as 0, which ownerHasEnded reads as "not known": such a
  // name is taken for a dead owner's only once no process has its id.
  rules::StandInOwner owner{::getpid(), started.kind == rules::ProcessNow::running ? started.started : 0};
  return std::string(folder.text()) + "/" + rules::standInName(owner, bits);
}

std::expected<FolderFile, Error> openStandInFile(CallPath folder, Permissions mode) {
  std::string path;
  int fd = -1;
  // Names drawn from 48 random bits: a clash is retried, and a few in a row mean something else.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    auto drawn = standInPath(folder);
    if (!drawn) return std::unexpected(drawn.error());
    path = std::move(*drawn);
    // Private from its first moment, so that no other account can open it before the body is in
    // it; the mode it takes when put in place is the caller's less the creation mask, as a file
    // created with that mode would get.
    fd = retryOnPath(path, [&](const char* p) {
      return ::open(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 0600));
    });
    if (fd < 0 && errno != EEXIST) return std::unexpected(openFailure(path, errno));
  }
  if (fd < 0) return std::unexpected(sysError("open", path, EEXIST));
  FolderFile created{Fd(fd), std::string(folder.text()), TemporaryName(path), 0};
  created.placedMode = mode & ~creationMaskAtStart & 07777;
  return created;
}

std::expected<void, Error> placeStandIn(FolderFile& file, CallPath path, bool replace) {
  const std::string& temporary = file.temporaryName.path();
  if (retry([&] { return ::fchmod(file.file.get(), static_cast<mode_t>(file.placedMode)); }) != 0) {
    return std::unexpected(sysError("chmod", temporary, errno));
  }
  auto placed = replace ? rename(temporary, path) : renameNoReplace(temporary, path);
  if (!placed) {
    // Private again for as long as it keeps its temporary name.
    (void)retry([&] { return ::fchmod(file.file.get(), 0600); });
    return placed;
  }
  file.temporaryName.keep();
  return {};
}

}  // namespace detail

namespace {

// Whether `path`, not followed, names the file `chosen` alone; false also when it names nothing.
bool namesChosen(CallPath path, FileIdentity chosen) {
  auto now = lstat(path);
  if (!now) return false;
  const rules::NameFacts facts{now->kind == ItemKind::file, now->identity.device, now->identity.number, now->links};
  return rules::namesTheChosenFile(facts, chosen.device, chosen.number);
}

// Renames the stand-in `file` to the name that records the target `path` (readyStandInName), so
// that a rename over the target that a power cut stops after the old file went leaves a name the
// next sweep of the folder puts in place. Best effort: where it cannot be named so, it keeps its name.
void recordTarget(FolderFile& file, CallPath path) {
  const std::string& temporary = file.temporaryName.path();
  const std::string_view standIn = std::string_view(temporary).substr(temporary.rfind('/') + 1);
  const std::string_view target = path.text().substr(path.text().rfind('/') + 1);
  auto ready = rules::readyStandInName(standIn, target);
  if (!ready) return;
  std::string readyPath = paths::join(file.folder, *ready);
  if (!renameNoReplace(temporary, readyPath)) return;
  file.temporaryName.keep();
  file.temporaryName = TemporaryName(std::move(readyPath));
}

}  // namespace

std::expected<Switched, Error> switchInFile(FolderFile& file, CallPath path, FileIdentity chosen) {
  const int fd = file.file.get();
  // The new content reaches the disk before it takes the old one's name, so that a power cut after
  // the switch finds it whole (a rename over a file may flush it by itself on some file systems; an
  // exchange never does), and a late write failure of a network volume stops the switch.
  if (retry([&] { return ::fsync(fd); }) != 0) return std::unexpected(sysError("sync", path.text(), errno));
  // The mode before the name: an anonymous file is private to this process until it has one.
  if (retry([&] { return ::fchmod(fd, static_cast<mode_t>(file.placedMode)); }) != 0) return std::unexpected(sysError("chmod", path.text(), errno));
  auto privateAgain = [&] { (void)retry([&] { return ::fchmod(fd, 0600); }); };
  if (auto named = detail::nameStandIn(file); !named) {
    privateAgain();
    return std::unexpected(named.error());
  }
  const std::string temporary = file.temporaryName.path();
  const int exchanged = detail::exchangeNames(temporary, path);
  if (exchanged == 0) {
    // The temporary name now holds what `path` held. The chosen file alone is let go with that name.
    if (namesChosen(temporary, chosen)) {
      (void)file.temporaryName.remove();
      return Switched::yes;
    }
    if (detail::exchangeNames(temporary, path) == 0) {
      privateAgain();
      return Switched::nameMoved;
    }
    // What was displaced goes back under its name, in place of the new file.
    if (auto back = rename(temporary, path); !back) {
      file.temporaryName.keep();  // not the agent's to remove
      return std::unexpected(back.error());
    }
    file.temporaryName.keep();
    return Switched::nameMoved;
  }
  if (exchanged != ENOTSUP) {
    privateAgain();
    return std::unexpected(sysError("rename", temporary, path.text(), exchanged));
  }
  if (!namesChosen(path, chosen)) {
    privateAgain();
    return Switched::nameMoved;
  }
  recordTarget(file, path);
  if (auto renamed = rename(file.temporaryName.path(), path); !renamed) {
    privateAgain();
    return std::unexpected(renamed.error());
  }
  file.temporaryName.keep();
  return Switched::yes;
}

namespace detail {

std::expected<Fd, Error> openNamedTempFile(CallPath folder) {
  auto created = openStandInFile(folder, 0600);
  if (!created) {
    if (created.error().code == 0) return std::unexpected(created.error());
    return std::unexpected(openFailure(folder.text(), created.error().code));
  }
  if (auto removed = created->temporaryName.remove(); !removed) return std::unexpected(removed.error());
  return std::move(created->file);
}

std::expected<void, Error> copyRangeThroughBuffer(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                                  std::string_view toPathForErrors) {
  std::string buffer(std::min<std::uint64_t>(count, 256 * 1024), '\0');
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

std::expected<void, Error> checkRoomForHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  auto st = fstat(fd, pathForErrors);
  if (!st) return std::unexpected(st.error());
  std::uint64_t within = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(st->size));
  std::uint64_t allocated = st->allocated;
  if (allocated >= within) return {};
  auto available = freeRoom(fd, pathForErrors);
  if (!available) return std::unexpected(available.error());
  if (*available < within - allocated) return std::unexpected(sysError("write", pathForErrors, ENOSPC));
  return {};
}

void addFolderName(FolderNames& out, const char* name, unsigned char type) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  std::size_t length = std::strlen(name);
  out.names.push_back({static_cast<std::uint32_t>(out.bytes.size()), static_cast<std::uint32_t>(length), entryTypeOf(type)});
  out.bytes.append(name, length + 1);  // with its NUL
}

}  // namespace detail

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

std::expected<void, Error> writeAll(int fd, std::string_view data, std::string_view pathForErrors) {
  while (!data.empty()) {
    ssize_t n = retry([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return std::unexpected(sysError("write", pathForErrors, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                      std::string_view pathForErrors) {
  while (!data.empty()) {
    ssize_t n = retry([&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
    if (n < 0) return std::unexpected(sysError("write", pathForErrors, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, Error> resize(int fd, std::uint64_t size, std::string_view pathForErrors) {
  if (retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0) {
    return std::unexpected(sysError("truncate", pathForErrors, errno));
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

std::expected<void, Error> replaceFile(CallPath path, Permissions mode, std::string_view content) {
  // The new file's temporary name goes on every failure with the FolderFile.
  auto created = detail::openStandInFile(paths::lookupFolder(path.text()), mode);
  if (!created) return std::unexpected(created.error());
  const std::string& temporary = created->temporaryName.path();
  int fd = created->file.get();
  created->placedMode = mode;
  if (auto all = writeAll(fd, content, temporary); !all) return all;
  if (retry([&] { return ::fsync(fd); }) != 0) return std::unexpected(sysError("sync", temporary, errno));
  return detail::placeStandIn(*created, path, true);
}

namespace {

// Opens `path` for writing with O_NONBLOCK, so that a pipe nobody reads fails at once (ENXIO)
// instead of holding the open for ever, then makes the descriptor blocking again: a pipe whose
// reader is slower than the writer must make the writes wait, not fail with EAGAIN once it is full.
std::expected<Fd, Error> openForWriting(CallPath path, int flags, Permissions mode) {
  auto fd = detail::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | flags, mode);
  if (!fd) return fd;
  int status = retry([&] { return ::fcntl(fd->get(), F_GETFL); });
  if (status < 0 || retry([&] { return ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK); }) != 0) {
    return std::unexpected(sysError("open", path.text(), errno));
  }
  return fd;
}

}  // namespace

std::expected<Fd, Error> openToRewrite(CallPath path, Permissions mode) { return openForWriting(path, O_TRUNC, mode); }

std::expected<Fd, Error> openToOverwrite(CallPath path, Permissions mode) { return openForWriting(path, 0, mode); }

std::expected<std::vector<FolderEntry>, Error> readFolderEntries(int dirFd, std::string_view pathForErrors) {
  FolderNames names;
  if (auto read = readFolderNames(dirFd, pathForErrors, names); !read) return std::unexpected(read.error());
  std::vector<FolderEntry> entries;
  entries.reserve(names.names.size());
  for (const auto& name : names.names) entries.push_back(FolderEntry{std::string(names.view(name)), name.type});
  return entries;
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

std::expected<bool, Error> tryLock(int fd, std::string_view pathForErrors) {
  if (retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(sysError("lock", pathForErrors, errno));
}

}  // namespace kestrow::sys
