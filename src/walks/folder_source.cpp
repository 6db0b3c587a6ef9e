#include "walks/folder_source.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <optional>
#include <thread>


namespace kestrow::walks {

bool metadataWanted(sys::EntryType type, std::string_view name, const WalkOptions& options) {
  const std::optional<bool> folder = sys::isFolderByType(type);
  if (!folder) return true;
  return !*folder && (!options.fileNeedsMetadata || options.fileNeedsMetadata(name));
}

NameMetadata readNameMetadata(int dirFd, const char* cName, sys::EntryType type, const std::string& path) {
  auto st = sys::lstatChild(dirFd, cName, path);
  if (!st) return {.kind = NameMetadata::failed, .error = st.error().code};
  return {.kind = NameMetadata::read, .isDir = sys::isOwnFolderByTypeOrMeta(type, *st), .size = st->size, .modTime = st->modSeconds};
}

NameMetadata nameMetadataOf(const sys::EntryFacts& facts, sys::EntryType type) {
  return {.kind = NameMetadata::read, .isDir = sys::isOwnFolderByTypeOrFacts(type, facts), .size = facts.size, .modTime = facts.modSeconds};
}

bool outOfDescriptors(const Error& failure) { return failure.kind == ErrorKind::tooManyOpenFiles; }

std::optional<FolderId> folderId(int fd) {
  auto st = sys::fstat(fd, "");
  if (!st) return std::nullopt;
  return st->identity;
}

std::expected<void, Error> checkSitsIn(int fd, const std::string& path, const FolderId& parent) {
  auto up = sys::lstatAt(fd, "..", path);
  if (!up) return std::unexpected(std::move(up.error()));
  if (up->identity != parent) return std::unexpected(sysError("open", path, ErrorKind::isALink));
  return {};
}

std::expected<sys::Fd, Error> reopenListed(const std::string& path, sys::FinalLink finalLink, const FolderId& listed) {
  auto fd = sys::openFolder(path, finalLink);
  if (!fd) return fd;
  if (folderId(fd->get()) != listed) return std::unexpected(sysError("open", path, ErrorKind::isALink));
  return fd;
}

void waitForDescriptor(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1))); }

std::expected<void, Error> readSortedNames(int dirFd, std::string_view pathForErrors, sys::FolderNames& names) {
  auto read = sys::readFolderNames(dirFd, pathForErrors, names);
  if (!read) return read;
  const char* bytes = names.bytes.data();
  std::sort(names.names.begin(), names.names.end(), [bytes](const auto& a, const auto& b) {
    return std::strcmp(bytes + a.offset, bytes + b.offset) < 0;  // unsigned bytes, so byte order
  });
  return {};
}

}  // namespace kestrow::walks
