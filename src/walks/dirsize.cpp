#include "walks/dirsize.h"

#include <string>
#include <utility>

#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "walks/walk.h"
#include "walks/walk_params.h"
#include "walks/walk_rules.h"

namespace kestrow::walks {

namespace {

// The ordered walk: it meets the files in walk order, so that the cap stops it at the same file
// on every run.
SizeTotals sizeTreeInOrder(std::string_view root, std::int64_t fileCap, bool skipSys, std::function<bool()> abandoned,
                           std::size_t threads, HelperPool* helpers) {
  SizeTotals totals;
  auto visit = [&](const WalkItem& item) {
    if (item.error) return Outcome::proceed;
    if (item.isDir) {
      // Only the root's item path equals the root as given: every other one is a clean join.
      if (skipsFolder(skipSys, walkRoutes.dirsize.root, item.path == root, item.name)) return Outcome::skip;
      ++totals.dirs;
      return Outcome::proceed;
    }
    if (totals.files == fileCap) {
      totals.truncated = true;
      return Outcome::stop;
    }
    addFile(totals, item.size, item.modTime);
    return Outcome::proceed;
  };
  WalkOptions options;
  options.abandoned = noteAbandoned(std::move(abandoned), totals.abandoned);
  options.threads = threads;
  options.helpers = helpers;
  if (auto walked = walk(root, visit, options); !walked) totals.failure = std::move(walked.error());
  return totals;
}

}  // namespace

SizeTotals sizeTree(std::string_view root, std::int64_t fileCap, bool skipSys, std::function<bool()> abandoned,
                    std::size_t threads, HelperPool* helpers) {
  // Totals need no order while the cap is not reached: on several threads each sums folders of
  // its own, and only a tree past the cap is walked again in order.
  threads = walkThreads(threads);
  if (threads > 1) {
    if (auto totals = sumTreeUnordered(root, fileCap, skipSys, abandoned, threads, helpers)) return *totals;
  }
  return sizeTreeInOrder(root, fileCap, skipSys, std::move(abandoned), threads, helpers);
}

void handleDirsize(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& root = *required;
  const bool skipSys = readSkipSys(request);

  const SizeTotals totals =
      sizeTree(root, walkRoutes.dirsize.cap, skipSys, [&request] { return request.clientUnreachable(); });
  if (totals.abandoned) return reply.abandon();  // partial totals must not pass for the whole
  if (totals.failure) return writeErr(reply, 500, totals.failure->text());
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
