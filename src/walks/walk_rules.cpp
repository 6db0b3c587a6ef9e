#include "walks/walk_rules.h"

#include "core/os/wire_paths.h"
#include "walks/skip_set.h"

namespace kestrow::walks {

std::string_view rootName(std::string_view root) { return wire::rootName(root); }

bool hasParentElement(std::string_view path) { return wire::holdsParentElement(path); }

bool childPathFits(std::size_t prefixSize, std::size_t nameLength) {
  return prefixSize + nameLength <= wire::longestPathBytes();
}

bool skipsFolder(bool skipSys, RootSkip root, bool isRoot, std::string_view name) {
  return skipSys && !(isRoot && root == RootSkip::never) && isSkippedFolder(name);
}

}  // namespace kestrow::walks
