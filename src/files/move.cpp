#include "files/move.h"

#include "core/serving/folders.h"
#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"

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
  const auto body = requireBody(request, reply, "from and to required",
                                [](const pathBody& given) { return !given.From.empty() && !given.To.empty(); });
  if (!body) return;
  const std::string& from = body->From;
  const std::string& to = body->To;
  if (!makeFolders(wire::parent(to), 0755)) return writeErr(reply, 500, "cannot create target dir");
  if (auto moved = renameOntoNoFolder(from, to); !moved) {
    return writeErr(reply, 500, "move failed: " + moved.error().text());
  }
  writeOk(reply);
}

}  // namespace kestrow::files
