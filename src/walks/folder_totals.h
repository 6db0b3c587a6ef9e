// The totals of a folder tree summed without walk order, for /dirsize: helper threads take folders
// from one shared stack, list them, read their files' metadata and add up their own totals, so
// that no entry passes through one thread; the calling thread polls for an abandoned walk. Every entry is counted by
// the rules of the ordered walk (links never followed, paths past the system's limit and items
// that cannot be read left out, a folder counted once it is listed, the skip set applied below the
// root). Sums and maxima do not depend on order, so the totals equal the ordered walk's whenever
// that walk meets no cap; a tree with more files than the cap, or a walk that runs out of
// descriptors, is handed back to the ordered walk. Every helper is joined before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/os/error.h"

#include "core/serving/helper_pool.h"

namespace kestrow::walks {

struct SizeTotals {
  std::int64_t dirs = 0;
  std::int64_t files = 0;
  std::int64_t size = 0;      // saturates at the largest 64-bit value instead of wrapping
  std::int64_t modified = 0;  // the latest file time, never below 0
  bool truncated = false;     // the cap stopped the walk
  bool abandoned = false;     // the walk's `abandoned` ended it: the totals are not the tree's
  std::optional<Error> failure;  // the walk could not go on (see walk()): the totals are not the tree's
};

// Adds a file's size and time to the totals.
void addFile(SizeTotals& totals, std::int64_t size, std::int64_t modTime);

// Sums the tree at `root` on up to `threads` helper threads borrowed from `helpers` (none: the
// process's own pool). Nothing when the ordered walk must answer
// instead: the root is no folder, the tree holds more than `fileCap` files, no descriptor was free
// or not one helper could start (with some started, they sum the whole tree). `abandoned` is polled on the calling thread before the helpers start
// and then every few milliseconds; once it answers true the walk ends early with what it has summed.
std::optional<SizeTotals> sumTreeUnordered(std::string_view root, std::int64_t fileCap, bool skipSys,
                                           const std::function<bool()>& abandoned, std::size_t threads,
                                           HelperPool* helpers = nullptr);

}  // namespace kestrow::walks
