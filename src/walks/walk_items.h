// What the single-threaded and the parallel walk share about items: the root's name, when a folder
// may be read relative to its open descriptor, the metadata an item carries, and a folder's names
// read in byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/sys.h"
#include "walks/walk.h"

namespace kestrow::walks {

// The root's name: its last element, trailing slashes ignored; "/" for a path of slashes only.
std::string_view rootName(std::string_view root);

// True when the path holds a ".." element. Cleaning removes such an element together with the one
// before it, which names another folder than the system's own resolution when that one is a link;
// such a root's children are then read by their clean paths, never relative to the root.
bool hasParentElement(std::string_view path);

// Reads the root's metadata into `item` without following a link at the root. When that fails or
// the root is not a folder, the walk ends there: visits the root and gives the visit's outcome.
std::optional<Outcome> visitRootUnlessFolder(const std::string& rootPath, WalkItem& item, const VisitStep& visit);

// Visits an item below the root that comes with `error` (its metadata could not be read): only the
// visit step's stop counts, as the walk moves on to the next name after anything else.
Outcome visitFailedChild(WalkItem& item, const Error& error, const VisitStep& visit);

// Sets the item's folder flag, size and time from its own metadata.
void fillMetadata(WalkItem& item, const sys::Stat& st);

// Reads the open folder's names into `names` and sorts them in ascending byte order.
std::expected<void, Error> readSortedNames(int dirFd, std::string_view pathForErrors, sys::FolderNames& names);

}  // namespace kestrow::walks
