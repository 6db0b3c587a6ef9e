#include "files/body_spool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "build_config.h"
#include "core/os/platform.h"

namespace kestrow::files {

namespace {

// The piece copied, and given back by the spool, at a time: small enough that a disk with little
// more room than the body can take each piece before the spool gives the last one back.
constexpr std::uint64_t pieceBytes = 1 << 20;

}  // namespace

// Opens the spool file: in `folder` when one can be made there, else in the temporary folder.
// Returns the folder it lies in, for the failures of the spooling to name.
std::expected<std::string, Error> SpooledBody::openSpool(const std::string& folder, mode_t mode) {
  if (auto inFolder = sys::openFolderFile(folder, mode)) {
    spool_ = std::move(*inFolder);
    spoolInFolder_ = true;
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
  sys::releaseRange(spool_.file.get(), offset, count);
  return {};
}

// Replaces the content of the regular file `fd` with the body in place. A write that fails for
// lack of room leaves the old content whole: the holes of the part to be overwritten get their
// blocks first, then the part past the old end is written (cutting the file back to its old length
// undoes that), and only then the old part is overwritten, which needs no more room. Pieces are
// given back by the spool as they are copied, so the body needs its room once, not twice.
std::expected<void, Error> SpooledBody::overwrite(int fd, std::uint64_t oldSize, std::string_view path) {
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

std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, mode_t mode) {
  if (body.spoolInFolder_ && sys::linkFile(body.spool_, path)) return body.spool_.file.close(path);
  auto target = sys::openToOverwrite(path, mode);
  if (!target) return std::unexpected(target.error());
  auto st = sys::fstat(target->get(), path);
  if (!st) return std::unexpected(st.error());
  std::expected<void, Error> written;
  if (S_ISREG(st->st_mode)) {
    written = body.overwrite(target->get(), static_cast<std::uint64_t>(st->st_size), path);
  } else {
    written = body.streamTo(target->get(), path);
  }
  if (!written) return written;
  return target->close(path);
}

}  // namespace kestrow::files
