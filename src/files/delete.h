// The routes "/delete" (one file or symbolic link, never a folder) and "/rmdir" (a whole folder tree,
// never a file, never a cleaned path of three bytes or fewer). Links are removed, never followed.
#pragma once

#include <string_view>

#include "core/http_message.h"

namespace kestrow::files {

void handleDelete(http::Request& request, http::Reply& reply);
void handleRmdir(http::Request& request, http::Reply& reply);

// True when "/rmdir" refuses the already cleaned path as a drive root: 3 bytes or fewer, which
// covers "/", ".", ".." and every short name, whatever it names.
bool refusedAsDriveRoot(std::string_view cleanedPath);

}  // namespace kestrow::files
