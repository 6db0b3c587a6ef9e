#include "files/mkdir.h"

#include "core/serving/folders.h"
#include "core/serving/json_reply.h"
#include "core/serving/request_body.h"

namespace kestrow::files {

void handleMkdir(http::Request& request, http::Reply& reply) {
  auto input = readPathBody(request);
  if (input.outcome == BodyOutcome::tooLarge) return replyBodyTooLarge(reply);
  if (input.outcome == BodyOutcome::failed || input.body.Path.empty()) {
    return writeErr(reply, 400, "path required");
  }
  if (auto made = makeFolders(input.body.Path, 0755); !made) {
    return writeErr(reply, 500, "mkdir failed: " + made.error().text());
  }
  writeOk(reply);
}

}  // namespace kestrow::files
