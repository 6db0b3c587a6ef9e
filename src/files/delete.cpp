#include "files/delete.h"

#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "core/os/platform.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"
#include "files/locations.h"
#include "files/tree_removal.h"

namespace kestrow::files {

bool refusedAsDriveRoot(const std::string& cleanedPath, const std::vector<std::string>& volumeFolders) {
  if (cleanedPath.size() <= 3) return true;
  // "../.." and further up: the removal would empty the folder and then fail on the folder itself,
  // the agent's working folder among what it emptied. Refused as ".." is, before anything is read.
  if (wire::onlyParentElements(cleanedPath)) return true;
  // What the path names, links followed as the test of its kind follows them.
  auto named = sys::stat(cleanedPath);
  if (!named) return false;
  for (const auto& root : platform::roots()) {
    if (auto st = sys::stat(root.path); st && sys::sameItem(*named, *st)) return true;
  }
  for (const auto& volume : volumeLocations(volumeFolders)) {
    if (auto st = sys::stat(volume.Path); st && sys::sameItem(*named, *st)) return true;
  }
  return false;
}

void handleDelete(http::Request& request, http::Reply& reply) {
  const auto required = requireBodyPath(request, reply);
  if (!required) return;
  const std::string& path = *required;
  auto st = sys::stat(path);
  if (!st) return writeErr(reply, 400, "not found");
  if (st->kind == sys::ItemKind::folder) return writeErr(reply, 400, "refusing to delete a directory");
  if (auto removed = removeEntry(path); !removed) {
    return writeErr(reply, 500, "delete failed: " + removed.error().text());
  }
  writeOk(reply);
}

void handleRmdir(http::Request& request, http::Reply& reply) {
  const auto required = requireBodyPath(request, reply);
  if (!required) return;
  std::string path = wire::clean(*required);
  if (refusedAsDriveRoot(path, platform::volumeFolders())) return writeErr(reply, 400, "refusing to delete a drive root");
  auto st = sys::stat(path);
  if (!st || st->kind != sys::ItemKind::folder) return writeErr(reply, 400, "not a folder");
  if (auto removed = removeTree(path); !removed) {
    return writeErr(reply, 500, "delete failed: " + removed.error().text());
  }
  writeOk(reply);
}

}  // namespace kestrow::files
