#include "files/folder_reading.h"

namespace kestrow::files {

std::expected<FolderContents, Error> readFolder(const std::string& path) {
  auto folder = sys::openFolder(path);
  if (!folder) return std::unexpected(folder.error());
  auto entries = sys::readFolderEntries(folder->get(), path);
  if (!entries) return std::unexpected(entries.error());
  return FolderContents{std::move(*folder), std::move(*entries)};
}

bool isOwnFolderInContents(const FolderContents& contents, const sys::FolderEntry& item) {
  if (auto byType = sys::isFolderByType(item.type)) return *byType;
  auto meta = sys::lstatChild(contents.folder.get(), item.name.c_str(), item.name);
  return meta && sys::isOwnFolderByTypeOrMeta(item.type, *meta);
}

}  // namespace kestrow::files
