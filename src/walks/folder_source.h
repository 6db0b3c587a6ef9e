// What both folder sources of the walk loop do the same way: list one folder in byte order of its
// names, trying once more when no descriptor is free, and read the metadata a name needs. Safe from
// any thread; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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
bool metadataWanted(sys::EntryType type, std::string_view name, const WalkOptions& options);

// Reads the metadata of the name `cName` of type `type` relative to `dirFd` (by `path` when
// `dirFd` is -1), links not followed.
NameMetadata readNameMetadata(int dirFd, const char* cName, sys::EntryType type, const std::string& path);
// The same from the facts the folder reading gave the name (Windows), with no lookup.
NameMetadata nameMetadataOf(const sys::EntryFacts& facts, sys::EntryType type);

bool outOfDescriptors(const Error& failure);

// A folder's identity: its device and file number.
using FolderId = sys::FileIdentity;

// The identity of the open folder `fd`; nothing when it cannot be read.
std::optional<FolderId> folderId(int fd);

// A folder opened by its whole path follows a link met on the way, at any element but the last:
// one swapped in for a folder while the walk goes. Fails unless the folder open at `fd` sits in the
// folder `parent` (its ".." is that folder), which the walk listed it in.
std::expected<void, Error> checkSitsIn(int fd, const std::string& path, const FolderId& parent);

// Opens again by its whole path a folder listed before and closed since, to read its names' metadata
// relative to it. A link swapped in on the way meanwhile would lead to another folder, whose names'
// metadata would pass for that of the listed one: fails unless it is the folder `listed`.
std::expected<sys::Fd, Error> reopenListed(const std::string& path, sys::FinalLink finalLink, const FolderId& listed);

// Reads the open folder's names into `names` and sorts them in ascending byte order.
std::expected<void, Error> readSortedNames(int dirFd, std::string_view pathForErrors, sys::FolderNames& names);

// How long the walking thread waits, in all, for a descriptor that others may free: it tries again
// after 1, 2, 4... ms, up to this many tries.
inline constexpr int descriptorRetries = 10;

// Waits before try `attempt` (from 1) for a descriptor.
void waitForDescriptor(int attempt);

// Makes the call `attempt` once more, then again after each wait of waitForDescriptor while it
// keeps failing for want of a descriptor, up to descriptorRetries waits.
template <typename Attempt>
auto retryForDescriptor(Attempt&& attempt) {
  auto result = attempt();
  for (int tries = 1; !result && outOfDescriptors(result.error()) && tries <= descriptorRetries; ++tries) {
    waitForDescriptor(tries);
    result = attempt();
  }
  return result;
}

// Opens the folder `path` (relative to `parentFd` by `name` when `parentFd` is not -1, never
// through a link; by path as `finalLink` says) and reads
// its names into `names`, sorted. When opening or reading finds no descriptor free (reading may
// need one of its own), asks `freeDescriptors` to let go of what the walk holds. When that answers
// true (the walking thread), tries again by path, waiting a little longer before each further try,
// since other walks and connections free theirs; a helper (false) gives the work back at once.
// A folder opened by path while `*parent` holds the identity of the folder it was listed in must
// sit in that one (checkSitsIn); `parent` is read after freeDescriptors, which may fill it in. On
// failure `names` is left empty.
template <typename FreeDescriptors>
std::expected<sys::Fd, Error> openAndReadNames(int parentFd, const char* name, const std::string& path, sys::FinalLink finalLink,
                                         sys::FolderNames& names, FreeDescriptors&& freeDescriptors,
                                         const std::optional<FolderId>* parent = nullptr) {
  bool byPath = parentFd < 0;
  auto fd = parentFd >= 0 ? sys::openFolderAt(parentFd, name, path) : sys::openFolder(path, finalLink);
  if (!fd && outOfDescriptors(fd.error()) && freeDescriptors()) {
    byPath = true;
    fd = retryForDescriptor([&] { return sys::openFolder(path, finalLink); });
  }
  if (fd && byPath && parent && *parent) {
    if (auto sits = checkSitsIn(fd->get(), path, **parent); !sits) fd = std::unexpected(std::move(sits.error()));
  }
  if (!fd) {
    names.clear();
    return std::unexpected(std::move(fd.error()));
  }
  auto read = readSortedNames(fd->get(), path, names);
  if (!read && outOfDescriptors(read.error()) && freeDescriptors()) {
    read = retryForDescriptor([&] { return readSortedNames(fd->get(), path, names); });
  }
  if (!read) {
    names.clear();
    return std::unexpected(std::move(read.error()));
  }
  return std::move(*fd);
}

}  // namespace kestrow::walks
