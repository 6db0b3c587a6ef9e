#include "core/agent/token_store.h"

#include <optional>
#include <string_view>

#include "build_config.h"
#include "core/base/ascii.h"
#include "core/serving/folders.h"
#include "core/base/paths.h"
#include "core/os/sys.h"
#include "core/base/unicode.h"
#include "core/os/platform.h"

namespace kestrow {

namespace {

constexpr std::size_t minimumTokenBytes = 16;

// The token in the stored text `content`, when it is one the agent could have been given: at least
// 16 bytes once white space is trimmed from both ends, and no control character, which no typed or
// generated token holds but a file that a crash left filled with NUL bytes does.
std::optional<std::string> storedToken(std::string_view content) {
  std::string_view trimmed = unicode::trimSpace(content);
  if (trimmed.size() < minimumTokenBytes) return std::nullopt;
  for (char c : trimmed) {
    if (ascii::isControl(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> readStoredToken(const std::string& path) {
  auto content = sys::readFile(path);
  if (!content) return std::nullopt;
  return storedToken(*content);
}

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
  if (auto stored = readStoredToken(path)) return LoadedToken{std::move(*stored), false};
  // Copies started at the same moment take turns: the first makes the token, and the others find
  // it once they hold the folder's lock, so that the file and every copy agree.
  std::string folder = paths::parent(path);
  (void)makeFolders(folder, 0700);
  auto turn = sys::lockFolder(folder);
  if (turn) {
    if (auto stored = readStoredToken(path)) return LoadedToken{std::move(*stored), false};
  }
  auto token = genToken();
  if (!token) return std::unexpected(token.error());
  // Storing is best effort: a token that cannot be stored still serves this run. The file is
  // replaced whole, so that it is never torn and ends private whatever mode a file there had.
  (void)sys::replaceFile(path, 0600, *token);
  return LoadedToken{std::move(*token), true};
}

}  // namespace kestrow
