#include "files/write.h"

#include <cstdint>
#include <string>
#include <utility>

#include "core/folders.h"
#include "core/json_reply.h"
#include "core/paths.h"
#include "core/query.h"
#include "core/os/sys.h"
#include "files/body_spool.h"

namespace kestrow::files {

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

// Stores the body as the file `path`. A body spooled beside the target becomes a new file by being
// linked there, so none of it is copied; when the name is taken (an existing file, a link, a folder)
// or the link fails otherwise, the body is copied into whatever the path names (an existing file
// keeps its identity, mode, owner and other names; a pipe nobody reads fails at once). The body is
// given up on return, so its spool file is gone before the reply.
std::expected<void, Error> storeFile(const std::string& path, SpooledBody body) {
  if (body.fileInFolder && sys::linkFile(body.file.get(), path)) return body.file.close(path);
  return sys::rewriteFile(path, newFileMode, [&](int fd) { return writeBody(body, fd, path); });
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
  writeJSON(reply, 200, std::move(result));
}

}  // namespace kestrow::files
