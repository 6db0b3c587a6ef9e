#include "files/locations.h"

#include <algorithm>

#include "core/serving/json_reply.h"
#include "core/os/platform.h"
#include "core/os/wire_paths.h"
#include "files/folder_reading.h"

namespace kestrow::files {

std::vector<entry> volumeLocations(const std::vector<std::string>& volumeFolders) {
  std::vector<entry> locations;
  for (const auto& folder : volumeFolders) {
    auto contents = readFolder(folder);
    if (!contents) continue;
    std::vector<std::string> names;
    for (const auto& item : contents->entries) {
      if (isOwnFolderInContents(*contents, item)) names.push_back(item.name);
    }
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
      std::string path = wire::join(folder, name);
      locations.push_back(entry{std::move(name), std::move(path), true, 0, 0});
    }
  }
  return locations;
}

void handleDrives(http::Request&, http::Reply& reply) {
  std::vector<entry> drives;
  for (auto& root : platform::roots()) drives.push_back(entry{std::move(root.name), std::move(root.path), true, 0, 0});
  for (auto& volume : volumeLocations(platform::volumeFolders())) drives.push_back(std::move(volume));
  if (std::string home = platform::homeFolder(); !home.empty()) {
    drives.push_back(entry{"Home", std::move(home), true, 0, 0});
  }
  writeJSON(reply, 200, json::Object().add("drives", drives));
}

}  // namespace kestrow::files
