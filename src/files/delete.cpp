#include "files/delete.h"

#include <sys/stat.h>

#include "core/json_reply.h"
#include "core/paths.h"
#include "core/request_body.h"
#include "core/os/sys.h"
#include "files/tree_removal.h"

namespace kestrow::files {

bool refusedAsDriveRoot(std::string_view cleanedPath) { return cleanedPath.size() <= 3; }

void handleDelete(http::Request& request, http::Reply& reply) {
  auto input = readPathBody(request);
  if (input.outcome == BodyOutcome::tooLarge) return replyBodyTooLarge(reply);
  const std::string& path = input.body.Path;
  if (input.outcome == BodyOutcome::failed || path.empty()) return writeErr(reply, 400, "path required");
  auto st = sys::stat(path);
  if (!st) return writeErr(reply, 400, "not found");
  if (S_ISDIR(st->st_mode)) return writeErr(reply, 400, "refusing to delete a directory");
  if (auto removed = removeEntry(path); !removed) {
    return writeErr(reply, 500, "delete failed: " + removed.error().text);
  }
  writeOk(reply);
}

void handleRmdir(http::Request& request, http::Reply& reply) {
  auto input = readPathBody(request);
  if (input.outcome == BodyOutcome::tooLarge) return replyBodyTooLarge(reply);
  if (input.outcome == BodyOutcome::failed || input.body.Path.empty()) {
    return writeErr(reply, 400, "path required");
  }
  std::string path = paths::clean(input.body.Path);
  if (refusedAsDriveRoot(path)) return writeErr(reply, 400, "refusing to delete a drive root");
  auto st = sys::stat(path);
  if (!st || !S_ISDIR(st->st_mode)) return writeErr(reply, 400, "not a folder");
  if (auto removed = removeTree(path); !removed) {
    return writeErr(reply, 500, "delete failed: " + removed.error().text);
  }
  writeOk(reply);
}

}  // namespace kestrow::files
