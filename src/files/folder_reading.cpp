#include "files/folder_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrow::files {

std::expected<FolderContents, Error> readFolder(const std::string& path) {
  auto folder = sys::open(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(folder.error());
  auto entries = sys::readFolderEntries(folder->get(), path);
  if (!entries) return std::unexpected(entries.error());
  return FolderContents{std::move(*folder), std::move(*entries)};
}

bool isOwnFolder(const FolderContents& contents, const sys::FolderEntry& item) {
  if (item.type != DT_UNKNOWN) return item.type == DT_DIR;
  auto meta = sys::lstatChild(contents.folder.get(), item.name.c_str(), item.name);
  return meta && isOwnFolder(item, *meta);
}

bool isOwnFolder(const sys::FolderEntry& item, const sys::Stat& meta) { return isOwnFolder(item.type, meta); }

}  // namespace kestrow::files
