#include "walks/walk.h"

#include <algorithm>

#include "core/os/sys.h"
#include "walks/inline_source.h"
#include "walks/read_ahead_source.h"
#include "walks/walk_loop.h"

namespace kestrow::walks {

std::size_t walkThreads(std::size_t requested) {
  return requested != 0 ? requested : std::min(sys::usableProcessors(), maxWalkThreads);
}

std::function<bool()> noteAbandoned(std::function<bool()> abandoned, bool& noted) {
  if (!abandoned) return {};
  return [abandoned = std::move(abandoned), &noted] { return noted = abandoned(); };
}

std::expected<Outcome, Error> walk(std::string_view root, const VisitStep& visit, const WalkOptions& options) {
  const std::size_t threads = walkThreads(options.threads);
  if (threads <= 1) return WalkLoop<InlineSource>(visit, options).run(root);
  // The walking thread reads ahead too whenever it waits, so it counts as one of the threads.
  return WalkLoop<ReadAheadSource>(visit, options, threads - 1).run(root);
}

}  // namespace kestrow::walks
