#include "walks/inline_source.h"

#include <fcntl.h>

namespace kestrow::walks {

std::expected<void, Error> InlineSource::listRoot(const std::string& path, std::string prefix, bool readRelative) {
  if (folders_.empty()) folders_.emplace_back();
  folders_[0].prefix = std::move(prefix);
  folders_[0].id.reset();
  return load(folders_[0], -1, nullptr, path, O_RDONLY | O_DIRECTORY, readRelative, nullptr);
}

NameMetadata InlineSource::metadata(std::size_t level, std::size_t index, const std::string& path) {
  const Folder& folder = folders_[level];
  const auto& name = folder.names.names[index];
  if (!metadataWanted(name.type, folder.names.view(name), options_)) return {};
  return readNameMetadata(folder.fd.get(), folder.names.cString(name), name.type, path);
}

std::expected<void, Error> InlineSource::listChild(std::size_t level, std::size_t index, const std::string& path) {
  if (folders_.size() <= level + 1) folders_.emplace_back();
  const Folder& parent = folders_[level];
  Folder& slot = folders_[level + 1];
  slot.prefix.assign(path).push_back('/');
  slot.id.reset();
  return load(slot, parent.fd.get(), parent.names.cString(parent.names.names[index]), path,
              O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true, &parent.id);
}

void InlineSource::leave(std::size_t level, bool) { release(folders_[level], false); }

std::expected<void, Error> InlineSource::load(Folder& slot, int parentFd, const char* name, const std::string& path,
                                              int flags, bool hold, const std::optional<FolderId>* parent) {
  // The folders this walk holds must not change what it can read: when no descriptor is free, they
  // all go and the folder is read again by path.
  auto fd = openAndReadNames(
      parentFd, name, path, flags, slot.names,
      [this] {
        for (Folder& folder : folders_) release(folder, true);
        return true;
      },
      parent);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (hold && held_ < heldFolderLimit) {
    slot.fd = std::move(*fd);
    ++held_;
  } else if (hold) {
    slot.id = folderId(fd->get());  // its children are opened by path
  }
  return {};
}

void InlineSource::release(Folder& folder, bool keepId) {
  if (folder.fd.valid()) {
    if (keepId) folder.id = folderId(folder.fd.get());  // its children are opened by path from now on
    folder.fd = sys::Fd();
    --held_;
  }
}

}  // namespace kestrow::walks
