#include "files/body_spool.h"

#include <algorithm>

#include "build_config.h"
#include "core/os/platform.h"
#include "core/os/wire_paths.h"

namespace kestrow::files {

namespace {

// The piece copied, and given back by the spool, at a time: small enough that a disk with little
// more room than the body can take each piece before the spool gives the last one back.
constexpr std::uint64_t pieceBytes = 1 << 20;

}  // namespace

std::string spoolFolderFor(const std::string& path) {
  std::string folder = wire::lookupFolder(path);
  for (;;) {
    auto st = sys::stat(folder);
    // A folder, or something the spool's own open will fail on and say why.
    if (st || st.error().kind != ErrorKind::notFound) return folder;
    std::string above = wire::enclosingOnPath(folder);
    if (above.empty()) return wire::rootFolder(folder);
    folder = std::move(above);
  }
}

// Opens the spool file: in `folder` when one can be made there (and removes the stand-ins that
// crashed agents left there), else in the temporary folder. Returns the folder it lies in, for the
// failures of the spooling to name.
std::expected<std::string, Error> SpooledBody::openSpool(const std::string& folder, sys::Permissions mode) {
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

std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, sys::Permissions mode) {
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
    if (*room < needed) return std::unexpected(sysError("write", path, ErrorKind::noSpace));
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
    if (*n == 0) return std::unexpected(sysError("write", path, ErrorKind::inputOutput));
    if (auto written = sys::writeAll(fd, std::string_view(buffer.data(), *n), path); !written) return written;
    offset += *n;
  }
  return {};
}

// Puts a body held in memory into a new file beside `path`, so that it can be put in place as a
// spooled one is.
std::expected<void, Error> SpooledBody::spoolBeside(const std::string& path, sys::Permissions mode) {
  if (spool_.file.valid()) return {};
  auto file = sys::openFolderFile(wire::lookupFolder(path), mode);
  if (!file) return std::unexpected(file.error());
  if (auto written = sys::writeAll(file->file.get(), memory_, path); !written) return written;
  spool_ = std::move(*file);
  return {};
}

// Puts the body's own file in place of the regular file `old` (open as `oldFd`) at `path`. The new
// file takes the old one's group, its permission bits as a write leaves them, and exactly what else
// it carries (matchAttributes); where any of that cannot be given it, nothing is switched and the
// caller writes in place (notTaken). nameMoved when `path` no longer named the old file alone at the
// switch.
SpooledBody::Replaced SpooledBody::replace(const std::string& path, sys::Permissions mode, int oldFd, const sys::Metadata& old) {
  if (!spoolBeside(path, mode)) return Replaced::notTaken;
  const int fd = spool_.file.get();
  auto made = sys::fstat(fd, path);
  if (!made) return Replaced::notTaken;
  if (made->group != old.group && !sys::changeGroup(fd, old.group, path)) return Replaced::notTaken;
  if (!sys::matchAttributes(oldFd, fd)) return Replaced::notTaken;
  spool_.placedMode = modeAfterWrite(old.permissions);
  auto switched = sys::switchInFile(spool_, path, old.identity);
  if (!switched) return Replaced::notTaken;
  return *switched == sys::Switched::yes ? Replaced::yes : Replaced::nameMoved;
}

// Writes the body into `target`, open for writing at `path` with the metadata `meta`: a regular file
// is overwritten in place, anything else takes the body as a stream.
std::expected<void, Error> SpooledBody::writeInto(sys::Fd target, const sys::Metadata& meta, const std::string& path) {
  std::expected<void, Error> written;
  if (meta.kind == sys::ItemKind::file) {
    written = overwrite(target.get(), static_cast<std::uint64_t>(meta.size), path);
  } else {
    written = streamTo(target.get(), path);
  }
  if (!written) return written;
  return target.close(path);
}

// Opens what `path` names as the in-place write does (following a link, creating a missing file) and
// writes the body into it.
std::expected<void, Error> SpooledBody::writeInPlace(const std::string& path, sys::Permissions mode) {
  auto target = sys::openToOverwrite(path, mode);
  if (!target) return std::unexpected(target.error());
  auto st = sys::fstat(target->get(), path);
  if (!st) return std::unexpected(st.error());
  return writeInto(std::move(*target), *st, path);
}

std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, sys::Permissions mode) {
  TargetFacts facts;
  facts.self = sys::ownAccount();
  // A body in memory can be put in a file beside the target as well as one spooled there.
  facts.spoolBeside = body.spoolInFolder_ || !body.spool_.file.valid();
  auto own = sys::lstat(path);
  if (!own) {
    // Anything but a missing name is left to the in-place open to report.
    facts.kind = own.error().kind == ErrorKind::notFound ? TargetFacts::missing : TargetFacts::other;
    if (chooseRoad(facts) == StoreRoad::placeNew) {
      // Where the name was taken meanwhile or the folder refuses new files, the in-place write
      // says why.
      if (body.spoolBeside(path, mode) && sys::placeNewFile(body.spool_, path)) return body.spool_.file.close(path);
    }
    return body.writeInPlace(path, mode);
  }
  // Whatever has the name is opened as the in-place write opens it, so that the system says whether
  // this account may write it before either road touches anything.
  facts.throughLink = own->kind == sys::ItemKind::link;
  facts.kind = own->kind == sys::ItemKind::file ? TargetFacts::regularFile : TargetFacts::other;
  auto target = sys::openToOverwrite(path, mode);
  facts.writable = target.has_value();
  sys::Metadata meta{};
  if (target) {
    auto st = sys::fstat(target->get(), path);
    if (!st) return std::unexpected(st.error());
    meta = *st;
    facts.kind = meta.kind == sys::ItemKind::file ? TargetFacts::regularFile : TargetFacts::other;
    facts.links = meta.links;
    facts.owner = meta.owner;
  }
  switch (chooseRoad(facts)) {
    case StoreRoad::refuse:
      return std::unexpected(target.error());
    case StoreRoad::replace:
      switch (body.replace(path, mode, target->get(), meta)) {
        case SpooledBody::Replaced::yes:
          return body.spool_.file.close(path);
        case SpooledBody::Replaced::nameMoved:
          // A link or a second name came meanwhile: the write goes where the name leads now.
          return body.writeInPlace(path, mode);
        case SpooledBody::Replaced::notTaken:
          break;
      }
      break;
    case StoreRoad::placeNew:  // not for what has the name
    case StoreRoad::inPlace:
      break;
  }
  return body.writeInto(std::move(*target), meta, path);
}

}  // namespace kestrow::files
