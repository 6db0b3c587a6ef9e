// The route /search: the files below a folder whose names, lower-cased and in Normalization Form C,
// contain the query text (brought to the same form), in
// walk order, up to a limit of matches and an examination cap; the route's default, cap and root
// policy are walkRoutes.search. The skip set applies to every folder, the root included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/http/http_message.h"
#include "core/os/error.h"
#include "walks/entry_blocks.h"

namespace kestrow::walks {

struct SearchResult {
  EntryBlocks files;
  std::int64_t scanned = 0;  // non-folder items examined; one past the cap when the cap stopped the walk
  bool truncated = false;    // the cap or the limit stopped the walk
  bool abandoned = false;    // `abandoned` ended the walk: the list is not the tree's
  std::optional<Error> failure;  // the walk could not go on (see walk()): the list is not the tree's
};

// Walks `root` looking for `query`, which is already trimmed, lower-cased, in NFC and not empty;
// at most `examineCap` files are examined.
SearchResult searchTree(std::string_view root, std::string_view query, std::int64_t limit, std::int64_t examineCap,
                        bool skipSys, std::function<bool()> abandoned = {}, std::size_t threads = 0);

void handleSearch(http::Request& request, http::Reply& reply);

}  // namespace kestrow::walks
