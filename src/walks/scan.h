// The route /scan: every file below a folder, in walk order, up to a limit, with the skip set
// applied to every folder, the root included (walkRoutes.scan).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/http/http_message.h"
#include "core/os/error.h"
#include "walks/entry_blocks.h"

namespace kestrow::walks {

struct ScanResult {
  EntryBlocks files;
  bool truncated = false;  // a file beyond the limit was reached
  bool abandoned = false;  // `abandoned` ended the walk: the list is not the tree's
  std::optional<Error> failure;  // the walk could not go on (see walk()): the list is not the tree's
};

// Walks `root` with the scan's visit step; `abandoned` (may be empty) ends the walk early. `threads`
// is WalkOptions::threads.
ScanResult scanTree(std::string_view root, std::int64_t limit, bool skipSys, std::function<bool()> abandoned = {},
                   std::size_t threads = 0);

void handleScan(http::Request& request, http::Reply& reply);

}  // namespace kestrow::walks
