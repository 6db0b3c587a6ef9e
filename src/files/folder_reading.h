// Reading one folder whole: open the path as a folder (following a link the path itself names),
// read every entry with its own type, and keep the folder open so that each entry's metadata can be
// read relative to it. The reading fails as a whole; "." and ".." are never among the entries.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <expected>
#include <string>
#include <vector>

#include "core/os/error.h"
#include "core/os/sys.h"

namespace kestrow::files {

struct FolderContents {
  sys::Fd folder;                         // the open folder; closed when the contents go
  std::vector<sys::FolderEntry> entries;  // in the order the file system gave them
};

// Fails with "open PATH: reason" (a path that names anything but a folder fails here) or with the
// failure of a read.
std::expected<FolderContents, Error> readFolder(const std::string& path);

// True when the entry itself is a folder, never for a link. When the reading did not give the
// entry's type, its metadata (links not followed) decides, read only then.
bool isOwnFolder(const FolderContents& contents, const sys::FolderEntry& item);
// The same rule for a caller that has read the entry's metadata `meta` (links not followed) anyway.
bool isOwnFolder(const sys::FolderEntry& item, const sys::Stat& meta);

// The rule itself, for an entry of the own type `entryType` (DT_*) whose metadata `meta` (links not
// followed) was read: the type the folder reading gave decides, the metadata only when it gave none.
inline bool isOwnFolder(unsigned char entryType, const sys::Stat& meta) {
  return entryType == DT_UNKNOWN ? S_ISDIR(meta.st_mode) : entryType == DT_DIR;
}

}  // namespace kestrow::files
