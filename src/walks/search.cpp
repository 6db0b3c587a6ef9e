#include "walks/search.h"

#include <string>
#include <utility>

#include "core/serving/json_reply.h"
#include "core/http/query.h"
#include "core/base/unicode.h"
#include "walks/walk.h"
#include "walks/walk_params.h"
#include "walks/walk_rules.h"

namespace kestrow::walks {

SearchResult searchTree(std::string_view root, std::string_view query, std::int64_t limit, std::int64_t examineCap,
                        bool skipSys, std::function<bool()> abandoned, std::size_t threads) {
  SearchResult result;
  // Names and the query meet lower-cased and in one normal form, so that a name stored decomposed
  // is found by a query typed composed; replies still carry each name's bytes as stored. Called
  // from the walk's helper threads too, so each thread folds names into a buffer of its own.
  auto matches = [query](std::string_view name) {
    thread_local std::string lowered;
    lowered.clear();
    unicode::appendLowerNfc(lowered, name);
    return lowered.find(query) != std::string::npos;
  };
  auto visit = [&](const WalkItem& item) {
    if (item.error) return Outcome::proceed;
    if (item.isDir) {
      const bool isRoot = item.path == root;
      return skipsFolder(skipSys, walkRoutes.search.root, isRoot, item.name) ? Outcome::skip : Outcome::proceed;
    }
    if (++result.scanned > examineCap) {
      result.truncated = true;
      return Outcome::stop;
    }
    // Without metadata the walk has already found that the name does not match.
    if (!item.hasMetadata || !matches(item.name)) return Outcome::proceed;
    result.files.appendFile(item.name, item.path, item.size, item.modTime);
    if (result.files.count() >= limit) {
      result.truncated = true;
      return Outcome::stop;
    }
    return Outcome::proceed;
  };
  // Only a matching file needs its size and time, so the others are passed without metadata.
  auto walked = walk(root, visit,
                     {.fileNeedsMetadata = matches,
                      .abandoned = noteAbandoned(std::move(abandoned), result.abandoned),
                      .threads = threads});
  if (!walked) result.failure = std::move(walked.error());
  return result;
}

void handleSearch(http::Request& request, http::Reply& reply) {
  const QueryParams& params = request.params();
  const std::string& root = params.value("path");
  const std::string query = unicode::toLowerNfc(unicode::trimSpace(params.value("q")));
  if (root.empty() || query.empty()) return writeErr(reply, 400, "path and q required");
  const std::int64_t limit = readLimit(request, walkRoutes.search.defaultLimit);
  const bool skipSys = readSkipSys(request);

  SearchResult result = searchTree(root, query, limit, walkRoutes.search.cap, skipSys,
                                   [&request] { return request.clientUnreachable(); });
  if (result.abandoned) return reply.abandon();  // a partial list must not pass for the whole
  if (result.failure) return writeErr(reply, 500, result.failure->text());
  json::Object object;
  object.add("matches", result.files.count())
      .add("root", root)
      .add("scanned", result.scanned)
      .add("truncated", result.truncated);
  object.addEncoded("files", std::move(result.files).takeBlocks());
  writeJSON(reply, 200, std::move(object));
}

}  // namespace kestrow::walks
