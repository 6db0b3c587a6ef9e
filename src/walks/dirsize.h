// The route /dirsize: totals of a folder tree (summed file sizes, files, folders, latest file
// time), up to a cap of files (config::dirsizeFileCap for the route). The skip set applies below
// the root, never to the root itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/http_message.h"

namespace kestrow::walks {

struct SizeTotals {
  std::int64_t dirs = 0;
  std::int64_t files = 0;
  std::int64_t size = 0;      // saturates at the largest 64-bit value instead of wrapping
  std::int64_t modified = 0;  // the latest file time, never below 0
  bool truncated = false;     // the cap stopped the walk
};

// Counts at most `fileCap` files.
SizeTotals sizeTree(std::string_view root, std::int64_t fileCap, bool skipSys, std::function<bool()> abandoned = {},
                   std::size_t threads = 0);

void handleDirsize(http::Request& request, http::Reply& reply);

}  // namespace kestrow::walks
