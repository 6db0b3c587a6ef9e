#include "walks/inline_source.h"

namespace kestrow::walks {

std::expected<void, Error> InlineSource::listRoot(const std::string& path, std::string prefix, bool readRelative) {
  if (folders_.empty()) folders_.emplace_back();
  folders_[0].prefix = std::move(prefix);
  return load(0, -1, nullptr, path, sys::FinalLink::follow, readRelative, nullptr);
}

NameMetadata InlineSource::metadata(std::size_t level, std::size_t index, const std::string& path) {
  const Folder& folder = folders_[level];
  const auto& name = folder.names.names[index];
  if (!metadataWanted(name.type, folder.names.view(name), options_)) return {};
  if (auto facts = folder.names.factsOf(name)) return nameMetadataOf(*facts, name.type);
  auto dirFd = metadataFolder(level);
  if (!dirFd) return {.kind = NameMetadata::failed, .error = dirFd.error().code};
  return readNameMetadata(*dirFd, folder.names.cString(name), name.type, path);
}

std::expected<int, Error> InlineSource::metadataFolder(std::size_t level) {
  const Folder& folder = folders_[level];
  if (folder.fd.valid() || !folder.id) return folder.fd.get();
  if (!deeper_.valid() || deeperLevel_ != level) {
    deeper_ = sys::Fd();
    auto reopen = [&] { return reopenListed(folder.path, folder.finalLink, *folder.id); };
    auto fd = reopen();
    if (!fd && outOfDescriptors(fd.error())) {
      // As for a listing: the held folders go, and their names are read by path, checked, from now on.
      for (Folder& held : folders_) release(held, true);
      fd = retryForDescriptor(reopen);
    }
    if (!fd) return std::unexpected(std::move(fd.error()));
    deeper_ = std::move(*fd);
    deeperLevel_ = level;
  }
  return deeper_.get();
}

std::expected<void, Error> InlineSource::listChild(std::size_t level, std::size_t index, const std::string& path) {
  if (folders_.size() <= level + 1) folders_.emplace_back();
  const Folder& parent = folders_[level];
  folders_[level + 1].prefix.assign(path).push_back('/');
  return load(level + 1, parent.fd.get(), parent.names.cString(parent.names.names[index]), path,
              sys::FinalLink::refuse, true, &parent.id);
}

void InlineSource::leave(std::size_t level, bool) {
  release(folders_[level], false);
  if (deeperLevel_ == level) deeper_ = sys::Fd();
}

std::expected<void, Error> InlineSource::load(std::size_t level, int parentFd, const char* name,
                                              const std::string& path, sys::FinalLink finalLink, bool hold,
                                              const std::optional<FolderId>* parent) {
  Folder& slot = folders_[level];
  slot.path = path;
  slot.finalLink = finalLink;
  slot.id.reset();
  // The folders this walk holds must not change what it can read: when no descriptor is free, they
  // all go and the folder is read again by path.
  auto fd = openAndReadNames(
      parentFd, name, path, finalLink, slot.names,
      [this] {
        for (Folder& folder : folders_) release(folder, true);
        deeper_ = sys::Fd();
        return true;
      },
      parent);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (hold && held_ < heldFolderLimit) {
    slot.fd = std::move(*fd);
    ++held_;
  } else if (hold) {
    // Its children, and the folder itself when its names are read after theirs, are opened by path
    // and checked against it; until then its names are read relative to it.
    slot.id = folderId(fd->get());
    deeper_ = std::move(*fd);
    deeperLevel_ = level;
  }
  return {};
}

void InlineSource::release(Folder& folder, bool keepId) {
  if (folder.fd.valid()) {
    // Its children, and itself for its names, are opened by path from now on.
    if (keepId) folder.id = folderId(folder.fd.get());
    folder.fd = sys::Fd();
    --held_;
  }
}

}  // namespace kestrow::walks
