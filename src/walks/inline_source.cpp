#include "walks/inline_source.h"

#include <fcntl.h>

namespace kestrow::walks {

std::expected<void, Error> InlineSource::listRoot(const std::string& path, std::string prefix, bool readRelative) {
  if (folders_.empty()) folders_.emplace_back();
  folders_[0].prefix = std::move(prefix);
  return load(folders_[0], -1, nullptr, path, O_RDONLY | O_DIRECTORY, readRelative);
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
  return load(slot, parent.fd.get(), parent.names.cString(parent.names.names[index]), path,
              O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true);
}

void InlineSource::leave(std::size_t level, bool) { release(folders_[level]); }

std::expected<void, Error> InlineSource::load(Folder& slot, int parentFd, const char* name, const std::string& path,
                                              int flags, bool hold) {
  // The folders this walk holds must not change what it can read: when no descriptor is free, they
  // all go and the folder is read again by path.
  auto fd = openAndReadNames(parentFd, name, path, flags, slot.names, [this] {
    if (held_ == 0) return false;
    for (Folder& folder : folders_) release(folder);
    return true;
  });
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (hold && held_ < heldFolderLimit) {
    slot.fd = std::move(*fd);
    ++held_;
  }
  return {};
}

void InlineSource::release(Folder& folder) {
  if (folder.fd.valid()) {
    folder.fd = sys::Fd();
    --held_;
  }
}

}  // namespace kestrow::walks
