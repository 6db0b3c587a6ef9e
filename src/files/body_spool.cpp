#include "files/body_spool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "build_config.h"
#include "core/os/platform.h"
#include "core/base/paths.h"

namespace kestrow::files {

namespace {

// The piece copied, and given back by the spool, at a time: small enough that a disk with little
// more room than the body can take each piece before the spool gives the last one back.
constexpr std::uint64_t pieceBytes = 1 << 20;

}  // namespace

std::string spoolFolderFor(const std::string& path) {
  std::string folder = paths::lookupFolder(path);
  for (;;) {
    auto st = sys::stat(folder);
    // A folder, or something the spool's own open will fail on and say why.
    if (st || st.error().code != ENOENT) return folder;
    std::string above = paths::enclosingOnPath(folder);
    if (above.empty()) return folder.starts_with('/') ? "/" : ".";
    folder = std::move(above);
  }
}

// Opens the spool file: in `folder` when one can be made there (and removes the stand-ins that
// crashed agents left there), else in the temporary folder. Returns the folder it lies in, for the
// failures of the spooling to name.
std::expected<std::string, Error> SpooledBody::openSpool(const std::string& folder, mode_t mode) {
  if (auto inFolder = sys::openFolderFile(folder, mode)) {
    spool_ = std::move(*inFolder);
    spoolInFolder_ = true;
    sys::removeDeadStandIns(folder);
    return folder;
  }
  std::string temporary = platform::temporaryFolder();
  auto file = sys::openTempFile(temporary);
  if (!file) return std::unexpected(file.error());
  spool_.file = std::move(*file);
  return temporary;
}

std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, mode_t mode) {
  SpooledBody body;
  // The memory part doubles as the staging buffer once the body has overflowed into the file.
  std::string& buffer = body.memory_;
  buffer.resize(config::uploadMemoryBytes);
  std::size_t used = 0;
  std::string spoolFolder;
  for (;;) {
    if (used == buffer.size()) {
      if (!body.spool_.file.valid()) {
        auto opened = body.openSpool(folder, mode);
        if (!opened) return std::unexpected(SpoolError{false, opened.error()});
        spoolFolder = std::move(*opened);
      }
      auto spooled = sys::writeAll(body.spool_.file.get(), buffer, spoolFolder);
      if (!spooled) return std::unexpected(SpoolError{false, spooled.error()});
      used = 0;
    }
    auto n = request.readBody(buffer.data() + used, buffer.size() - used);
    if (!n) return std::unexpected(SpoolError{true, {}});
    if (*n == 0) break;
    used += *n;
    body.size_ += *n;
  }
  if (body.spool_.file.valid()) {
    auto spooled = sys::writeAll(body.spool_.file.get(), std::string_view(buffer).substr(0, used), spoolFolder);
    if (!spooled) return std::unexpected(SpoolError{false, spooled.error()});
    buffer = std::string();
  } else {
    buffer.resize(used);
  }
  return body;
}

// Puts bytes [offset, offset + count) of the body at the same place of `fd`, giving the spool's
// blocks for them back once they are copied.
std::expected<void, Error> SpooledBody::putPiece(int fd, std::uint64_t offset, std::uint64_t count,
                                                 std::string_view path) {
  if (!spool_.file.valid()) return sys::writeAllAt(fd, std::string_view(memory_).substr(offset, count), offset, path);
  if (auto copied = sys::copyRange(spool_.file.get(), fd, offset, count, path); !copied) return copied;
  // A file system that gave nothing back once will give nothing back later either.
  if (releasing_) releasing_ = sys::releaseRange(spool_.file.get(), offset, count);
  return {};
}

// Replaces the content of the regular file `fd` with the body in place. A write that fails for
// lack of room leaves the old content whole: nothing is written unless the free room holds the new
// content whole (roomToRewriteInPlace), the holes of the part to be overwritten get their blocks
// first, then the part past the old end is written (cutting the file back to its old length undoes
// that), and only then the old part is overwritten. Pieces are given back by the spool as they are
// copied where the file system can, which leaves the disk less full but is never counted on.
std::expected<void, Error> SpooledBody::overwrite(int fd, std::uint64_t oldSize, std::string_view path) {
  if (const std::uint64_t needed = roomToRewriteInPlace(oldSize, size_); needed > 0) {
    auto room = sys::freeRoom(fd, path);
    if (!room) return std::unexpected(room.error());
    if (*room < needed) return std::unexpected(sysError("write", path, ENOSPC));
  }
  const std::uint64_t kept = std::min(oldSize, size_);
  if (auto filled = sys::fillHoles(fd, kept, path); !filled) return filled;
  for (std::uint64_t offset = oldSize; offset < size_; offset += pieceBytes) {
    auto put = putPiece(fd, offset, std::min(pieceBytes, size_ - offset), path);
    if (!put) {
      (void)sys::resize(fd, oldSize, path);
      return put;
    }
  }
  for (std::uint64_t offset = 0; offset < kept; offset += pieceBytes) {
    if (auto put = putPiece(fd, offset, std::min(pieceBytes, kept - offset), path); !put) return put;
  }
  if (size_ < oldSize) return sys::resize(fd, size_, path);
  return {};
}

// Writes the body in order to `fd`, which is not a regular file (a pipe, a device): it takes the
// bytes as a stream.
std::expected<void, Error> SpooledBody::streamTo(int fd, std::string_view path) const {
  if (!spool_.file.valid()) return sys::writeAll(fd, memory_, path);
  std::string buffer(std::min(pieceBytes, size_), '\0');
  for (std::uint64_t offset = 0; offset < size_;) {
    auto n = sys::readAt(spool_.file.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), size_ - offset),
                         offset, path);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(sysError("write", path, EIO));
    if (auto written = sys::writeAll(fd, std::string_view(buffer.data(), *n), path); !written) return written;
    offset += *n;
  }
  return {};
}

namespace {

// What `path` names, with the metadata the road is chosen by: that of the path itself, or where it
// is a link, of what the link names.
struct Target {
  TargetFacts facts;
  sys::Stat meta{};
};

Target lookAtTarget(const std::string& path, bool spoolBeside) {
  Target target;
  target.facts.self = sys::ownAccount();
  target.facts.spoolBeside = spoolBeside;
  auto own = sys::lstat(path);
  if (!own) {
    // Anything but a missing name is left to the open of the in-place road to report.
    target.facts.kind = own.error().code == ENOENT ? TargetFacts::missing : TargetFacts::other;
    return target;
  }
  target.meta = *own;
  if (S_ISLNK(own->st_mode)) {
    target.facts.throughLink = true;
    auto through = sys::stat(path);
    if (!through) return target;  // a link to nothing yet: the file is made through it
    target.meta = *through;
  }
  target.facts.kind = S_ISREG(target.meta.st_mode) ? TargetFacts::regularFile : TargetFacts::other;
  target.facts.links = target.meta.st_nlink;
  target.facts.owner = target.meta.st_uid;
  return target;
}

}  // namespace

// Puts the body's own file in place at `path` by `road` (placeNew or replace); a body held in
// memory is written to a new file beside the target first. Replacing gives the file the old
// one's group, extended attributes and permission bits first; a group the agent cannot give it
// fails, as do the rename's own refusals.
std::expected<void, Error> SpooledBody::putInPlace(const std::string& path, mode_t mode, StoreRoad road,
                                                   const sys::Stat& old) {
  if (!spool_.file.valid()) {
    auto file = sys::openFolderFile(paths::lookupFolder(path), mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = sys::writeAll(file->file.get(), memory_, path); !written) return written;
    spool_ = std::move(*file);
  }
  if (road == StoreRoad::placeNew) return sys::placeNewFile(spool_, path);
  auto made = sys::fstat(spool_.file.get(), path);
  if (!made) return std::unexpected(made.error());
  if (made->st_gid != old.st_gid) {
    if (auto grouped = sys::changeGroup(spool_.file.get(), old.st_gid, path); !grouped) return grouped;
  }
  sys::copyExtendedAttributes(path, spool_.file.get());
  spool_.placedMode = old.st_mode & 07777;
  return sys::replaceWithFile(spool_, path);
}

// Writes the body into whatever `path` names, following a link there and creating a missing file:
// a regular file is overwritten in place, anything else takes the body as a stream.
std::expected<void, Error> SpooledBody::writeInPlace(const std::string& path, mode_t mode) {
  auto target = sys::openToOverwrite(path, mode);
  if (!target) return std::unexpected(target.error());
  auto st = sys::fstat(target->get(), path);
  if (!st) return std::unexpected(st.error());
  std::expected<void, Error> written;
  if (S_ISREG(st->st_mode)) {
    written = overwrite(target->get(), static_cast<std::uint64_t>(st->st_size), path);
  } else {
    written = streamTo(target->get(), path);
  }
  if (!written) return written;
  return target->close(path);
}

std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, mode_t mode) {
  // A body in memory can be put in a file beside the target as well as one spooled there.
  const Target target = lookAtTarget(path, body.spoolInFolder_ || !body.spool_.file.valid());
  const StoreRoad road = chooseRoad(target.facts);
  // Where the body's file cannot be put in place (the name was taken meanwhile, the folder refuses
  // new files, the group cannot be given), the target is written in place, whose failure says why.
  if (road != StoreRoad::inPlace && body.putInPlace(path, mode, road, target.meta)) {
    return body.spool_.file.close(path);
  }
  return body.writeInPlace(path, mode);
}

}  // namespace kestrow::files
