#include "core/token_store.h"

#include "build_config.h"
#include "core/ascii.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/os/sys.h"
#include "core/unicode.h"
#include "core/os/platform.h"

namespace kestrow {

namespace {

constexpr std::size_t minimumTokenBytes = 16;

}  // namespace

std::string tokenPath() {
  std::string base = platform::userConfigFolder();
  if (base.empty()) base = platform::homeFolder();
  std::string folder = paths::join(base, config::programId);
  return paths::join(folder, "token");
}

std::expected<std::string, Error> genToken() {
  unsigned char bytes[16];
  if (auto filled = sys::fillRandom(bytes, sizeof bytes); !filled) return std::unexpected(filled.error());
  return ascii::hexEncode(bytes);
}

std::expected<LoadedToken, Error> loadOrCreateToken() {
  std::string path = tokenPath();
  if (auto content = sys::readFile(path)) {
    std::string_view trimmed = unicode::trimSpace(*content);
    if (trimmed.size() >= minimumTokenBytes) return LoadedToken{std::string(trimmed), false};
  }
  auto token = genToken();
  if (!token) return std::unexpected(token.error());
  // Storing is best effort: a token that cannot be stored still serves this run. The file is
  // replaced whole, so that it is never torn and ends private whatever mode a file there had.
  (void)makeFolders(paths::parent(path), 0700);
  (void)sys::replaceFile(path, 0600, *token);
  return LoadedToken{std::move(*token), true};
}

}  // namespace kestrow
