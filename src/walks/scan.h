// The route /scan: every file below a folder, in walk order, up to a limit (default 50000), with
// the skip set applied to every folder, the root included.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/http/http_message.h"
#include "walks/entry_blocks.h"

namespace kestrow::walks {

struct ScanResult {
  EntryBlocks files;
  bool truncated = false;  // a file beyond the limit was reached
};

// Walks `root` with the scan's visit step; `abandoned` (may be empty) ends the walk early. `threads`
// is WalkOptions::threads.
ScanResult scanTree(std::string_view root, std::int64_t limit, bool skipSys, std::function<bool()> abandoned = {},
                   std::size_t threads = 0);

void handleScan(http::Request& request, http::Reply& reply);

}  // namespace kestrow::walks
