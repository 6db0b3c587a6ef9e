#include "walks/read_ahead_folder.h"


#include <algorithm>
#include <string>
#include <utility>

#include "walks/walk_rules.h"

namespace kestrow::walks::read_ahead {

void describeSubfolder(Folder& sub, const Folder& parent, std::size_t index) {
  sub.place.assign(parent.place.begin(), parent.place.end());
  sub.place.push_back(static_cast<std::uint32_t>(index));
  sub.path.assign(parent.prefix).append(parent.names.view(parent.names.names[index]));
  sub.nameAt = parent.prefix.size();
  sub.prefix.assign(sub.path).push_back('/');
  sub.finalLink = sys::FinalLink::refuse;
}

void prepareListed(Folder& folder, FolderPool& records) {
  const auto& names = folder.names.names;
  folder.subfolders.clear();
  folder.meta.assign(names.size(), {});
  folder.chunkCount = (names.size() + namesPerTask - 1) / namesPerTask;
  if (folder.chunkCapacity < folder.chunkCount) {
    folder.chunks = std::make_unique<std::atomic<int>[]>(folder.chunkCount);
    folder.chunkReserved = std::make_unique<bool[]>(folder.chunkCount);
    folder.chunkCapacity = folder.chunkCount;
  }
  for (std::size_t chunk = 0; chunk < folder.chunkCount; ++chunk) {
    folder.chunks[chunk].store(pending, std::memory_order_relaxed);
    folder.chunkReserved[chunk] = false;
    const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
    bool work = false;
    for (std::size_t i = chunk * namesPerTask; i < end && !work; ++i) {
      work = names[i].type != sys::EntryType::folder && fitsPath(folder, names[i]);
    }
    if (!work) folder.chunks[chunk].store(done, std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].type != sys::EntryType::folder || !fitsPath(folder, names[i])) continue;
    auto sub = records.take();
    describeSubfolder(*sub, folder, i);
    folder.subfolders.emplace_back(static_cast<std::uint32_t>(i), std::move(sub));
  }
}

bool fitsPath(const Folder& folder, const sys::FolderNames::Name& name) {
  return childPathFits(folder.prefix.size(), name.length);
}

void readChunkMetadata(Folder& folder, std::size_t chunk, int dirFd, const WalkOptions& options) {
  sys::Fd reopened;
  if (dirFd < 0 && folder.dir) dirFd = folder.dir->get();
  bool reopenTried = dirFd >= 0 || !folder.readRelative;
  if (!folder.readRelative) dirFd = -1;
  // Set when the folder, opened again by path, is not the one listed (or does not open): its
  // names are then not read by path either, which would go the same way.
  int refused = 0;
  const auto& names = folder.names.names;
  const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
  std::string path;
  for (std::size_t i = chunk * namesPerTask; i < end; ++i) {
    const auto& name = names[i];
    if (name.type == sys::EntryType::folder || !fitsPath(folder, name)) continue;
    if (!metadataWanted(name.type, folder.names.view(name), options)) continue;
    if (auto facts = folder.names.factsOf(name)) {
      folder.meta[i] = nameMetadataOf(*facts, name.type);
      continue;
    }
    if (!reopenTried) {
      reopenTried = true;
      auto fd = folder.id ? retryForDescriptor([&] { return reopenListed(folder.path, folder.finalLink, *folder.id); })
                          : sys::openFolder(folder.path, folder.finalLink);
      if (fd) {
        reopened = std::move(*fd);
        dirFd = reopened.get();
      } else if (folder.id) {
        refused = fd.error().code;
      }
    }
    if (refused != 0) {
      folder.meta[i] = {.kind = NameMetadata::failed, .error = refused};
      continue;
    }
    path.assign(folder.prefix).append(folder.names.view(name));
    folder.meta[i] = readNameMetadata(dirFd, folder.names.cString(name), name.type, path);
  }
  folder.chunks[chunk].store(done, std::memory_order_release);
}

void closeHeld(Folder& folder) {
  if (folder.dir && folder.dir->valid()) {
    folder.id = folderId(folder.dir->get());  // its subfolders are opened by path from now on
    *folder.dir = sys::Fd();
  }
  for (auto& [index, subfolder] : folder.subfolders) {
    if (!subfolder) continue;
    subfolder->parentId = folder.id;
    closeHeld(*subfolder);
  }
}

}  // namespace kestrow::walks::read_ahead
