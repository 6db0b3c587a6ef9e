// The walk of walk.h with folders read ahead on helper threads. The calling thread visits every item
// in the order, and with the data, that the single-threaded walk gives on a tree that does not change
// meanwhile; helpers read folder names and item metadata at most a bounded window ahead of it, so a
// walk that stops early leaves little work behind. Every helper is joined before the walk returns.
#pragma once

#include <cstddef>
#include <string_view>

#include "walks/walk.h"

namespace kestrow::walks {

// Walks like walk() with `threads` helper threads (at least 1) reading ahead of the caller.
Outcome walkParallel(std::string_view root, const VisitStep& visit, const WalkOptions& options,
                     std::size_t threads);

// Names whose metadata one helper task reads; a bigger folder is shared out among helpers.
inline constexpr std::size_t namesPerTask = 256;

// Tasks that each helper may have read ahead of the caller and not yet handed over.
inline constexpr std::size_t tasksAheadPerThread = 32;

}  // namespace kestrow::walks
