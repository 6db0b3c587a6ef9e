#include "core/serving/folders.h"


#include <vector>

#include "core/os/sys.h"
#include "core/os/wire_paths.h"

namespace kestrow {

std::expected<void, Error> makeFolders(const std::string& path, sys::Permissions mode) {
  // Walk up to the first item that exists, then create the missing ones from the top down.
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    if (auto st = sys::stat(current)) {
      if (st->kind == sys::ItemKind::folder) break;
      return std::unexpected(sysError("mkdir", current, ErrorKind::notAFolder));
    }
    missing.push_back(current);
    current = wire::enclosingOnPath(current);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    auto made = sys::mkdir(*folder, mode);
    if (made) continue;
    auto st = sys::lstat(*folder);
    if (st && st->kind == sys::ItemKind::folder) continue;
    return std::unexpected(made.error());
  }
  return {};
}

}  // namespace kestrow
