#include "files/write.h"

#include <fcntl.h>

#include "core/folders.h"
#include "core/json_reply.h"
#include "core/paths.h"
#include "core/query.h"
#include "core/os/sys.h"
#include "files/body_spool.h"

namespace kestrow {

namespace {

// Opens `path` (following a link there), cuts it to zero, writes the body and closes it. The write's
// failure wins over the close's. O_NONBLOCK lets the open of a pipe that nobody reads fail at once
// instead of holding the request; a regular file ignores it.
std::expected<void, Error> storeFile(const std::string& path, const SpooledBody& body) {
  auto file = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = writeBody(body, file->get(), path); !written) return written;
  return file->close(path);
}

}  // namespace

void handleWrite(http::Request& request, http::Reply& reply) {
  std::string path = queryValue(request.query, "path");
  if (path.empty()) return writeErr(reply, 400, "path required");
  auto body = receiveBody(request);
  if (!body) {
    if (body.error().bodyBroken) return writeErr(reply, 400, "could not read body");
    return writeErr(reply, 500, "write failed: " + body.error().error.text);
  }
  if (!makeFolders(paths::parent(path), 0755)) return writeErr(reply, 500, "cannot create folder");
  if (auto stored = storeFile(path, *body); !stored) {
    return writeErr(reply, 500, "write failed: " + stored.error().text);
  }
  json::Object result;
  result.add("ok", true).add("size", static_cast<std::int64_t>(body->size));
  writeJSON(reply, 200, result);
}

}  // namespace kestrow
