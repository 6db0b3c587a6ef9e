#include "files/body_spool.h"

#include <cstdlib>

#include "build_config.h"

namespace kestrow::files {

namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// Opens the spool file of `body`: in `folder` when one can be made there, else in the temporary
// folder. Returns the folder it lies in, for the failures of the spooling to name.
std::expected<std::string, Error> openSpool(SpooledBody& body, const std::string& folder, mode_t mode) {
  if (auto inFolder = sys::openAnonymousFile(folder, mode)) {
    body.file = std::move(*inFolder);
    body.fileInFolder = true;
    return folder;
  }
  std::string temporary = temporaryFolder();
  auto file = sys::openTempFile(temporary);
  if (!file) return std::unexpected(file.error());
  body.file = std::move(*file);
  return temporary;
}

}  // namespace

std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, mode_t mode) {
  SpooledBody body;
  // The memory part doubles as the staging buffer once the body has overflowed into the file.
  std::string& buffer = body.memory;
  buffer.resize(config::uploadMemoryBytes);
  std::size_t used = 0;
  std::string spoolFolder;
  for (;;) {
    if (used == buffer.size()) {
      if (!body.file.valid()) {
        auto opened = openSpool(body, folder, mode);
        if (!opened) return std::unexpected(SpoolError{false, opened.error()});
        spoolFolder = std::move(*opened);
      }
      auto spooled = sys::writeAll(body.file.get(), buffer, spoolFolder);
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
    auto spooled = sys::writeAll(body.file.get(), std::string_view(buffer).substr(0, used), spoolFolder);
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

}  // namespace kestrow::files
