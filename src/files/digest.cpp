#include "files/digest.h"

#include <memory>

#include "core/base/ascii.h"
#include "core/os/sha256.h"
#include "core/os/sys.h"

namespace kestrow::files {

namespace {

// Large enough that the per-read cost vanishes against hashing, small enough to stay in cache.
constexpr std::size_t bufferBytes = 256 * 1024;

}  // namespace

std::expected<std::string, Error> sha256Hex(int fd, std::string_view pathForErrors,
                                            const std::function<bool()>& abandoned) {
  auto hasher = sys::Sha256::start();
  if (!hasher) return std::unexpected(hasher.error());
  sys::adviseSequential(fd);
  auto buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
  for (;;) {
    auto n = sys::read(fd, buffer.get(), bufferBytes, pathForErrors);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hasher->update(buffer.get(), *n);
    if (abandoned && abandoned()) return std::unexpected(plainError("hash abandoned"));
  }
  auto digest = hasher->finish();
  if (!digest) return std::unexpected(digest.error());
  return ascii::hexEncode(std::span<const unsigned char>(*digest));
}

}  // namespace kestrow::files
