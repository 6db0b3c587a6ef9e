// The routes "/delete" (one file or symbolic link, never a folder) and "/rmdir" (a whole folder tree,
// never a file, never a drive root however it is spelled). Links are removed, never followed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_message.h"

namespace kestrow::files {

void handleDelete(http::Request& request, http::Reply& reply);
void handleRmdir(http::Request& request, http::Reply& reply);

// True when "/rmdir" refuses the already cleaned path as a drive root: 3 bytes or fewer, which
// covers "/", ".", ".." and every short name, whatever it names; one made of ".." elements alone
// ("../..", "../../.."), like ".." itself, without a look at what it names; or a path of any spelling
// (a link, a folder mounted twice) that names a root of the file systems ("/", or on Windows a
// drive's root) or a volume found in `volumeFolders` (the folders "/drives" lists volumes from),
// told by device and file number. The path is cleaned by the system's rules (wire::clean): on
// Windows every spelling of a drive root ("c:", "C:\", "C:/..") is "C:/", 3 bytes.
bool refusedAsDriveRoot(const std::string& cleanedPath, const std::vector<std::string>& volumeFolders);

}  // namespace kestrow::files
