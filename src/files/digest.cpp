#include "files/digest.h"

#include <openssl/evp.h>

#include <memory>

#include "core/base/ascii.h"
#include "core/os/sys.h"

namespace kestrow::files {

namespace {

// Large enough that the per-read cost vanishes against hashing, small enough to stay in cache.
constexpr std::size_t bufferBytes = 256 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::expected<std::string, Error> sha256Hex(int fd, std::string_view pathForErrors,
                                            const std::function<bool()>& abandoned) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(plainError("sha256 unavailable"));
  }
  sys::adviseSequential(fd);
  auto buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
  for (;;) {
    auto n = sys::read(fd, buffer.get(), bufferBytes, pathForErrors);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), *n);
    if (abandoned && abandoned()) return std::unexpected(plainError("hash abandoned"));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::unexpected(plainError("sha256 failed"));
  return ascii::hexEncode(std::span<const unsigned char>(digest, length));
}

}  // namespace kestrow::files
