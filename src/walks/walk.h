// The one tree walk behind /scan, /search and /dirsize: depth-first pre-order from a root read as
// given (a link at it is not followed), siblings in byte order of their names, a folder's names read
// before the folder itself is visited. It keeps its own stack of folders, never recursing on the
// thread's stack, and never follows a symbolic link below the root. On several processors folders
// are read ahead on helper threads, but the visit step is called on the caller's thread with the
// same items in the same order as the single-threaded walk gives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "core/serving/helper_pool.h"
#include "core/os/error.h"

namespace kestrow::walks {

// What a visit step answers for an item. `proceed` carries on; `skip` does not enter a folder;
// `stop` ends the whole walk at once.
enum class Outcome { proceed, skip, stop };

// One item as the walk hands it to the visit step. The views live until the step returns.
struct WalkItem {
  std::string_view path;  // the root: exactly as given; below it, the clean join of folder and name
  std::string_view name;  // the root: its last element; below it, the name in its folder
  // Set when the item's metadata or, for a folder, its names could not be read.
  const Error* error = nullptr;
  bool isDir = false;  // a real folder; links are never folders
  // True when size and modTime hold the item's own metadata. A folder that the folder reading
  // reports as one is opened without reading its metadata, and a file that `fileNeedsMetadata`
  // turned down comes without it.
  bool hasMetadata = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

using VisitStep = std::function<Outcome(const WalkItem&)>;

struct WalkOptions {
  // Asked for a non-folder whose type the folder reading told; false lets the walk hand it over
  // without reading its metadata. Empty: every item's metadata is read. It may be called from
  // several threads at once, for names that the walk has not reached yet, so it must depend on
  // the name alone.
  std::function<bool(std::string_view name)> fileNeedsMetadata;
  // Polled every few thousand items, on the caller's thread; true ends the walk as if the visit
  // step had answered stop.
  std::function<bool()> abandoned;
  // How many threads read folders: 0 takes the processors this process may run on, at most
  // maxWalkThreads; 1 is the single-threaded walk.
  std::size_t threads = 0;
  // Where helper threads are borrowed from; none: the process's own pool (processHelpers()).
  HelperPool* helpers = nullptr;
};

// `abandoned` as it is, recording in `noted` whether it ended the walk; empty when it is.
std::function<bool()> noteAbandoned(std::function<bool()> abandoned, bool& noted);

// Walks the tree at `root` (not empty), calling `visit` once for every item it reaches, always on
// the calling thread. Returns the last outcome that ended it: stop when a visit step stopped it.
// Whatever the number of threads, the visit step sees the same items in the same order. Fails when
// the root or a folder could not be opened for want of a descriptor, even after the walk let go of
// its own and waited a while for others to be freed: what it saw then is not the tree.
std::expected<Outcome, Error> walk(std::string_view root, const VisitStep& visit, const WalkOptions& options = {});

// The most threads a walk reads folders on.
inline constexpr std::size_t maxWalkThreads = 8;

// The threads a walk asked for `requested` threads (WalkOptions::threads) runs on.
std::size_t walkThreads(std::size_t requested);

// How many folders of the path from the root may stay open at once, so that the metadata of their
// items is read relative to them; deeper folders are read by full path.
inline constexpr std::size_t heldFolderLimit = 32;

// How many items pass between two polls of WalkOptions::abandoned.
inline constexpr std::uint64_t abandonPollItems = 4096;

}  // namespace kestrow::walks
