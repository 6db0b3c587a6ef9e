// What both folder sources of the walk loop do the same way: list one folder in byte order of its
// names, trying once more when no descriptor is free, and read the metadata a name needs. Safe from
// any thread; nothing here keeps state between calls.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/sys.h"
#include "walks/walk.h"

namespace kestrow::walks {

// The metadata of one name that is not a known folder, as a source read it or left it.
struct NameMetadata {
  enum Kind : std::uint8_t { unread, read, failed };
  Kind kind = unread;
  bool isDir = false;  // by the entry's own type, else by its metadata: never a link
  int error = 0;       // errno of the failed reading
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// True when the walk hands over the name with its metadata: when the folder reading did not tell
// its type, or it is no folder and WalkOptions::fileNeedsMetadata does not turn it down.
bool metadataWanted(unsigned char type, std::string_view name, const WalkOptions& options);

// Reads the metadata of the name `cName` of type `type` relative to `dirFd` (by `path` when
// `dirFd` is -1), links not followed.
NameMetadata readNameMetadata(int dirFd, const char* cName, unsigned char type, const std::string& path);

bool outOfDescriptors(const Error& failure);

// Reads the open folder's names into `names` and sorts them in ascending byte order.
std::expected<void, Error> readSortedNames(int dirFd, std::string_view pathForErrors, sys::FolderNames& names);

// Opens the folder `path` (relative to `parentFd` by `name` when `parentFd` is not -1) and reads
// its names into `names`, sorted. When opening or reading finds no descriptor free (reading may
// need one of its own), asks `freeDescriptors` to let go of what the walk holds; when that answers
// true, tries once more, by path. On failure `names` is left empty.
template <typename FreeDescriptors>
std::expected<sys::Fd, Error> openAndReadNames(int parentFd, const char* name, const std::string& path, int flags,
                                         sys::FolderNames& names, FreeDescriptors&& freeDescriptors) {
  auto fd = parentFd >= 0 ? sys::openAt(parentFd, name, path, flags) : sys::open(path, flags);
  if (!fd && outOfDescriptors(fd.error()) && freeDescriptors()) fd = sys::open(path, flags);
  if (!fd) {
    names.clear();
    return std::unexpected(std::move(fd.error()));
  }
  auto read = readSortedNames(fd->get(), path, names);
  if (!read && outOfDescriptors(read.error()) && freeDescriptors()) read = readSortedNames(fd->get(), path, names);
  if (!read) {
    names.clear();
    return std::unexpected(std::move(read.error()));
  }
  return std::move(*fd);
}

}  // namespace kestrow::walks
