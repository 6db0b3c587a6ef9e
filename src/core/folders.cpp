#include "core/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/os/sys.h"

namespace kestrow {

namespace {

// The part of `path` before the slash in front of its last element (trailing slashes ignored);
// empty when the element has no parent on the path.
std::string parentOnPath(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) return path.substr(0, j - 1);
  return {};
}

}  // namespace

std::expected<void, Error> makeFolders(const std::string& path, mode_t mode) {
  // Walk up to the first item that exists, then create the missing ones from the top down.
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    if (auto st = sys::stat(current)) {
      if (S_ISDIR(st->st_mode)) break;
      return std::unexpected(sysError("mkdir", current, ENOTDIR));
    }
    missing.push_back(current);
    current = parentOnPath(current);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    auto made = sys::mkdir(*folder, mode);
    if (made) continue;
    auto st = sys::lstat(*folder);
    if (st && S_ISDIR(st->st_mode)) continue;
    return std::unexpected(made.error());
  }
  return {};
}

}  // namespace kestrow
