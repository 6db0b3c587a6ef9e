#include "files/write.h"

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/folders.h"
#include "core/json_reply.h"
#include "core/paths.h"
#include "core/query.h"
#include "core/os/sys.h"
#include "files/body_spool.h"

namespace kestrow {

namespace {

// The mode a file that "/write" creates is given, before the creation mask.
constexpr mode_t newFileMode = 0644;

// The folder in which the system looks up the last element of `path`: the text before the last
// slash, as it stands, so that it resolves through links and ".." exactly as the path does.
std::string lookupFolder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens `path` (following a link there), cuts it to zero, writes the body and closes it, so that an
// existing file keeps its identity, mode, owner and other names. The write's failure wins over the
// close's. O_NONBLOCK lets the open of a pipe that nobody reads fail at once instead of holding the
// request; a regular file ignores it.
std::expected<void, Error> rewriteFile(const std::string& path, const SpooledBody& body) {
  auto file = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, newFileMode);
  if (!file) return std::unexpected(file.error());
  if (auto written = writeBody(body, file->get(), path); !written) return written;
  return file->close(path);
}

// Stores the body as the file `path`. A body spooled beside the target becomes a new file by being
// linked there, so none of it is copied; when the name is taken (an existing file, a link, a folder)
// or the link fails otherwise, the body is copied into whatever the path names. The body is given
// up on return, so its spool file is gone before the reply.
std::expected<void, Error> storeFile(const std::string& path, SpooledBody body) {
  if (body.fileInFolder && sys::linkFile(body.file.get(), path)) return body.file.close(path);
  return rewriteFile(path, body);
}

}  // namespace

void handleWrite(http::Request& request, http::Reply& reply) {
  std::string path = queryValue(request.query, "path");
  if (path.empty()) return writeErr(reply, 400, "path required");
  auto body = receiveBody(request, lookupFolder(path), newFileMode);
  if (!body) {
    if (body.error().bodyBroken) return writeErr(reply, 400, "could not read body");
    return writeErr(reply, 500, "write failed: " + body.error().error.text);
  }
  if (!makeFolders(paths::parent(path), 0755)) return writeErr(reply, 500, "cannot create folder");
  const std::uint64_t size = body->size;
  if (auto stored = storeFile(path, std::move(*body)); !stored) {
    return writeErr(reply, 500, "write failed: " + stored.error().text);
  }
  json::Object result;
  result.add("ok", true).add("size", static_cast<std::int64_t>(size));
  writeJSON(reply, 200, result);
}

}  // namespace kestrow
