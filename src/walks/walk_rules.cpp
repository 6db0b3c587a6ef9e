#include "walks/walk_rules.h"

#include <limits.h>

#include "walks/skip_set.h"

namespace kestrow::walks {

std::string_view rootName(std::string_view root) {
  std::size_t end = root.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::size_t slash = root.rfind('/', end);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return root.substr(start, end + 1 - start);
}

bool hasParentElement(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

bool childPathFits(std::size_t prefixSize, std::size_t nameLength) { return prefixSize + nameLength < PATH_MAX; }

bool skipsFolder(bool skipSys, RootSkip root, bool isRoot, std::string_view name) {
  return skipSys && !(isRoot && root == RootSkip::never) && isSkippedFolder(name);
}

}  // namespace kestrow::walks
