#include "walks/scan.h"

#include <string>
#include <utility>

#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "walks/walk.h"
#include "walks/walk_params.h"
#include "walks/walk_rules.h"

namespace kestrow::walks {

ScanResult scanTree(std::string_view root, std::int64_t limit, bool skipSys, std::function<bool()> abandoned,
                   std::size_t threads) {
  ScanResult result;
  auto visit = [&](const WalkItem& item) {
    if (item.error) return Outcome::proceed;
    if (item.isDir) {
      const bool isRoot = item.path == root;
      return skipsFolder(skipSys, walkRoutes.scan.root, isRoot, item.name) ? Outcome::skip : Outcome::proceed;
    }
    if (result.files.count() >= limit) {
      result.truncated = true;
      return Outcome::stop;
    }
    result.files.appendFile(item.name, item.path, item.size, item.modTime);
    return Outcome::proceed;
  };
  WalkOptions options;
  options.abandoned = noteAbandoned(std::move(abandoned), result.abandoned);
  options.threads = threads;
  if (auto walked = walk(root, visit, options); !walked) result.failure = std::move(walked.error());
  return result;
}

void handleScan(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& root = *required;
  const std::int64_t limit = readLimit(request, walkRoutes.scan.defaultLimit);
  const bool skipSys = readSkipSys(request);

  ScanResult result = scanTree(root, limit, skipSys, [&request] { return request.clientUnreachable(); });
  if (result.abandoned) return reply.abandon();  // a partial list must not pass for the whole
  if (result.failure) return writeErr(reply, 500, result.failure->text());
  json::Object object;
  object.add("count", result.files.count()).add("root", root).add("truncated", result.truncated);
  object.addEncoded("files", std::move(result.files).takeBlocks());
  writeJSON(reply, 200, std::move(object));
}

}  // namespace kestrow::walks
