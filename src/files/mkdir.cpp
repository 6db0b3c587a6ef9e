#include "files/mkdir.h"

#include "core/serving/folders.h"
#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"

namespace kestrow::files {

void handleMkdir(http::Request& request, http::Reply& reply) {
  const auto path = requireBodyPath(request, reply);
  if (!path) return;
  if (auto made = makeFolders(*path, 0755); !made) {
    return writeErr(reply, 500, "mkdir failed: " + made.error().text());
  }
  writeOk(reply);
}

}  // namespace kestrow::files
