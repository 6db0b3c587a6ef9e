// The rules that decide what every walk sees, in one place for the ordered walk (inline and read
// ahead) and the unordered folder totals alike: the root's name, how a root's children are read,
// the path-length limit, and which folders the routes skip (by the policies of walk_params.h).
// Children's paths are built on wire::childPrefix; what a separator, a drive and the longest path
// are comes from the system's path rules (core/os/wire_paths.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "walks/walk_params.h"

namespace kestrow::walks {

// The root's name: its last element, trailing separators ignored; "/" for a path of separators
// only; on Windows a drive alone ("C:/") is named by its drive ("C:").
std::string_view rootName(std::string_view root);

// True when the path holds a ".." element. Cleaning removes such an element together with the one
// before it, which names another folder than the system's own resolution when that one is a link;
// such a root's children are then read by their clean paths, never relative to the root. (Windows
// resolves ".." as cleaning does, so there both ways read the same folder.)
bool hasParentElement(std::string_view path);

// Whether a child whose name of `nameLength` bytes follows a prefix of `prefixSize` bytes has a
// path the system takes; a longer one is an item that cannot be read (ENAMETOOLONG), whether it
// would be read by path or relative to its folder.
bool childPathFits(std::size_t prefixSize, std::size_t nameLength);

// Whether a walk leaves out the folder `name` and all below it: with the skip switch on, a folder
// whose name is in the skip set, the root too unless the route's policy `root` spares it. The one
// skip test of every walk, ordered or not.
bool skipsFolder(bool skipSys, RootSkip root, bool isRoot, std::string_view name);

}  // namespace kestrow::walks
