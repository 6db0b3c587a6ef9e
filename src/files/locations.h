// The starting locations ("/drives"): the root, then the mounted volumes, then the home folder.
// Locations are folders with size and time 0; the route never fails and reads no metadata of its
// own beyond an entry's type when a file system does not report it.
#pragma once

#include <string>
#include <vector>

#include "core/json/entry.h"
#include "core/http/http_message.h"

namespace kestrow::files {

void handleDrives(http::Request& request, http::Reply& reply);

// One location per sub-folder of each of `volumeFolders`, folder by folder, each folder's
// sub-folders in byte order of their names. Links and other non-folders are passed over; a folder
// that cannot be read adds nothing.
std::vector<entry> volumeLocations(const std::vector<std::string>& volumeFolders);

}  // namespace kestrow::files
