// Reading one folder whole: open the path as a folder (following a link the path itself names),
// read every entry with its own type, and keep the folder open so that each entry's metadata can be
// read relative to it. The reading fails as a whole; "." and ".." are never among the entries.
#pragma once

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

// True when the entry itself is a folder, never for a link (sys::isOwnFolderByTypeOrMeta). When the reading did
// not give the entry's type, its metadata is read, relative to the open folder, only then.
bool isOwnFolderInContents(const FolderContents& contents, const sys::FolderEntry& item);

}  // namespace kestrow::files
