#include "files/body_spool.h"

#include <cstdlib>

#include "build_config.h"

namespace kestrow {

namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

}  // namespace

std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request) {
  SpooledBody body;
  // The memory part doubles as the staging buffer once the body has overflowed into the file.
  std::string& buffer = body.memory;
  buffer.resize(config::uploadMemoryBytes);
  std::size_t used = 0;
  std::string folder;
  for (;;) {
    if (used == buffer.size()) {
      if (!body.file.valid()) {
        folder = temporaryFolder();
        auto file = sys::openTempFile(folder);
        if (!file) return std::unexpected(SpoolError{false, file.error()});
        body.file = std::move(*file);
      }
      auto spooled = sys::writeAll(body.file.get(), buffer, folder);
      if (!spooled) return std::unexpected(SpoolError{false, spooled.error()});
      used = 0;
    }
    auto n = request.readBody(buffer.data() + used, buffer.size() - used);
    if (!n) return std::unexpected(SpoolError{true, {}});
    if (*n == 0) break;
    used += *n;
    body.size += *n;
  }
  if (body.file.valid()) {
    auto spooled = sys::writeAll(body.file.get(), std::string_view(buffer).substr(0, used), folder);
    if (!spooled) return std::unexpected(SpoolError{false, spooled.error()});
    buffer = std::string();
  } else {
    buffer.resize(used);
  }
  return body;
}

std::expected<void, Error> writeBody(const SpooledBody& body, int fd, std::string_view path) {
  if (body.file.valid()) return sys::copyFile(body.file.get(), fd, body.size, path);
  return sys::writeAll(fd, body.memory, path);
}

}  // namespace kestrow
