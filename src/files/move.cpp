#include "files/move.h"

#include "core/agent/folders.h"
#include "core/agent/json_reply.h"
#include "core/base/paths.h"
#include "core/agent/request_body.h"
#include "core/os/sys.h"

namespace kestrow::files {

namespace {

// The rename, refused when a real folder (not a link to one) stands at `to`, unless `from` is a
// different text naming that same item (a change of letter case where names ignore it).
std::expected<void, Error> renameOntoNoFolder(const std::string& from, const std::string& to) {
  auto target = sys::lstat(to);
  if (target && target->kind == sys::ItemKind::folder) {
    auto source = sys::lstat(from);
    if (!source) return std::unexpected(sysError("rename", from, to, source.error().code));
    if (from == to || !sys::sameItem(*source, *target)) return std::unexpected(sysError("rename", from, to, ErrorKind::exists));
  }
  return sys::rename(from, to);
}

}  // namespace

void handleMove(http::Request& request, http::Reply& reply) {
  auto input = readPathBody(request);
  if (input.outcome == BodyOutcome::tooLarge) return replyBodyTooLarge(reply);
  const std::string& from = input.body.From;
  const std::string& to = input.body.To;
  if (input.outcome == BodyOutcome::failed || from.empty() || to.empty()) {
    return writeErr(reply, 400, "from and to required");
  }
  if (!makeFolders(paths::parent(to), 0755)) return writeErr(reply, 500, "cannot create target dir");
  if (auto moved = renameOntoNoFolder(from, to); !moved) {
    return writeErr(reply, 500, "move failed: " + moved.error().text());
  }
  writeOk(reply);
}

}  // namespace kestrow::files
