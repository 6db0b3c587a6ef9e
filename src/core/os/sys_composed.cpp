// The calls of sys.h that are made of the layer's other calls alone, with nothing of any system's
// own: one definition for every system's layer and for the tests' file system in memory.
#include <string>
#include <utility>

#include "core/os/error.h"
#include "core/os/sys.h"

namespace kestrow::sys {

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error openFailure(std::string_view path, ErrorKind kind) { return openFailure(path, sysError("open", path, kind).code); }

std::expected<Metadata, Error> lstatChild(int dirFd, const char* name, CallPath path) {
  return dirFd >= 0 ? lstatAt(dirFd, name, path.text()) : lstat(path);
}

bool isOwnFolderByTypeOrMeta(EntryType type, const Metadata& meta) {
  return isFolderByType(type).value_or(meta.kind == ItemKind::folder);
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

std::expected<std::string, Error> readFile(CallPath path) {
  auto fd = openToRead(path);
  if (!fd) return std::unexpected(fd.error());
  return readOpenFile(fd->get(), path.text());
}

std::expected<void, Error> rewriteFile(CallPath path, Permissions mode, std::string_view content) {
  return rewriteFile(path, mode, [&](int fd) { return writeAll(fd, content, path.text()); });
}

}  // namespace kestrow::sys
