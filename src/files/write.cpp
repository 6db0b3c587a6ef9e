#include "files/write.h"

#include <cstdint>
#include <string>
#include <utility>

#include "core/serving/folders.h"
#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"
#include "files/body_spool.h"

namespace kestrow::files {

namespace {

// The mode a file that "/write" creates is given, before the creation mask.
constexpr sys::Permissions newFileMode = 0644;

}  // namespace

void handleWrite(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& path = *required;
  auto body = receiveBody(request, spoolFolderFor(path), newFileMode);
  if (!body) {
    if (body.error().bodyBroken) return writeErr(reply, 400, "could not read body");
    return writeErr(reply, 500, "write failed: " + body.error().error.text());
  }
  if (!makeFolders(wire::parent(path), 0755)) return writeErr(reply, 500, "cannot create folder");
  const std::uint64_t size = body->size();
  if (auto stored = storeBody(std::move(*body), path, newFileMode); !stored) {
    return writeErr(reply, 500, "write failed: " + stored.error().text());
  }
  json::Object result;
  result.add("ok", true).add("size", static_cast<std::int64_t>(size));
  writeJSON(reply, 200, std::move(result));
}

}  // namespace kestrow::files
