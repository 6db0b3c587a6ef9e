// The route /dirsize: totals of a folder tree (summed file sizes, files, folders, latest file
// time), up to a cap of files (walkRoutes.dirsize.cap for the route). The skip set applies below
// the root, never to the root itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/http/http_message.h"
#include "core/serving/helper_pool.h"
#include "walks/folder_totals.h"

namespace kestrow::walks {

// Counts at most `fileCap` files. A walk on several threads borrows its helpers from `helpers`
// (none: the process's own pool).
SizeTotals sizeTree(std::string_view root, std::int64_t fileCap, bool skipSys, std::function<bool()> abandoned = {},
                    std::size_t threads = 0, HelperPool* helpers = nullptr);

void handleDirsize(http::Request& request, http::Reply& reply);

}  // namespace kestrow::walks
