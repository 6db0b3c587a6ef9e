#include "walks/dirsize.h"

#include <algorithm>
#include <limits>
#include <string>

#include "build_config.h"
#include "core/json_reply.h"
#include "core/query.h"
#include "walks/skip_set.h"
#include "walks/walk.h"
#include "walks/walk_params.h"

namespace kestrow::walks {

SizeTotals sizeTree(std::string_view root, std::int64_t fileCap, bool skipSys, std::function<bool()> abandoned,
                   std::size_t threads) {
  SizeTotals totals;
  auto visit = [&](const WalkItem& item) {
    if (item.error) return Outcome::proceed;
    if (item.isDir) {
      // Only the root's item path equals the root as given: every other one is a clean join.
      if (skipSys && item.path != root && isSkippedFolder(item.name)) return Outcome::skip;
      ++totals.dirs;
      return Outcome::proceed;
    }
    if (totals.files == fileCap) {
      totals.truncated = true;
      return Outcome::stop;
    }
    if (__builtin_add_overflow(totals.size, item.size, &totals.size)) {
      totals.size = std::numeric_limits<std::int64_t>::max();
    }
    ++totals.files;
    totals.modified = std::max(totals.modified, item.modTime);
    return Outcome::proceed;
  };
  WalkOptions options;
  options.abandoned = std::move(abandoned);
  options.threads = threads;
  walk(root, visit, options);
  return totals;
}

void handleDirsize(http::Request& request, http::Reply& reply) {
  const std::string root = queryValue(request.query, "path");
  if (root.empty()) return writeErr(reply, 400, "path required");
  const bool skipSys = readSkipSys(request);

  const SizeTotals totals = sizeTree(root, config::dirsizeFileCap, skipSys, [&request] { return request.clientGone(); });
  writeJSON(reply, 200,
            json::Object()
                .add("dirs", totals.dirs)
                .add("files", totals.files)
                .add("modified", totals.modified)
                .add("root", root)
                .add("size", totals.size)
                .add("truncated", totals.truncated));
}

}  // namespace kestrow::walks
