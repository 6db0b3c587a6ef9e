#include "files/content.h"


#include <limits>
#include <optional>
#include <string>

#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "core/os/sys.h"
#include "files/content_check.h"
#include "files/digest.h"

namespace kestrow::files {

namespace {

struct OpenContent {
  sys::Fd file;
  std::optional<sys::Metadata> meta;  // the open file's own metadata, when it could be read
};

// Opens `path` for reading. A pipe without a writer does not hold the open (openToRead); a
// pipe, socket or character device is then refused, since reading it may never reach an end, and
// so is a file whose content is only in the cloud, with the failure of an open the system refused
// for it, so that both routes give the same reason whichever of the two the system did.
std::expected<OpenContent, Error> openContent(const std::string& path) {
  auto file = sys::openToRead(path);
  if (!file) return std::unexpected(file.error());
  std::optional<sys::Metadata> meta;
  if (auto st = sys::fstat(file->get(), path)) meta = *st;
  if (meta) {
    switch (judgeOpenedContent(meta->kind, meta->onlyInCloud)) {
      case ContentVerdict::serve: break;
      case ContentVerdict::notRegular:
        return std::unexpected(sysError("open", path, std::string_view("not a regular file")));
      case ContentVerdict::inCloud: return std::unexpected(sys::openFailure(path, ErrorKind::onlyInCloud));
    }
  }
  return OpenContent{std::move(*file), meta};
}

}  // namespace

void handleRead(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& path = *required;
  auto content = openContent(path);
  if (!content) return writeErr(reply, 400, "cannot open: " + content.error().text());

  reply.setHeader("Content-Type", "application/octet-stream");
  if (!content->meta) {
    // Without its size the file is copied until it ends, into a body of undeclared length.
    reply.begin(200, std::nullopt);
    reply.sendFile(content->file.get(), std::numeric_limits<std::uint64_t>::max());
    return;
  }
  auto size = static_cast<std::uint64_t>(content->meta->size);
  reply.begin(200, size);
  // A body that falls short (the file shrank, a folder cannot be read) closes the connection when
  // the reply is finished; a byte past the declared size (the file grew, or reports a size of 0
  // while holding content) means the body was cut, so the connection is closed too.
  std::optional<std::uint64_t> sent = 0;
  if (size > 0) sent = reply.sendFile(content->file.get(), size);
  char extra;
  if (sent && *sent == size) {
    // Read at the declared end rather than at the file offset, which a HEAD reply leaves at 0.
    auto more = sys::readAt(content->file.get(), &extra, 1, size, path);
    if (more && *more > 0) reply.closeConnection();
  }
}

void handleHash(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& path = *required;
  auto content = openContent(path);
  if (!content) return writeErr(reply, 400, "cannot open: " + content.error().text());
  auto digest = sha256Hex(content->file.get(), path, [&request] { return request.clientGone(); });
  if (!digest) return writeErr(reply, 500, "hash failed");
  writeJSON(reply, 200, json::Object().add("path", path).add("sha256", *digest));
}

}  // namespace kestrow::files
