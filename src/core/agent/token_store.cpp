#include "core/agent/token_store.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#include "build_config.h"
#include "core/agent/token_trust.h"
#include "core/base/ascii.h"
#include "core/serving/folders.h"
#include "core/base/unicode.h"
#include "core/os/platform.h"
#include "core/os/private_items.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"

namespace kestrow {

namespace {

constexpr std::size_t minimumTokenBytes = 16;
constexpr const char* tokenName = "token";
constexpr const char* lockName = "token.lock";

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

TokenItemFacts::Kind kindOf(const sys::Metadata& meta) {
  switch (meta.kind) {
    case sys::ItemKind::folder: return TokenItemFacts::folder;
    case sys::ItemKind::file: return TokenItemFacts::regularFile;
    case sys::ItemKind::link: return TokenItemFacts::link;
    case sys::ItemKind::stream:
    case sys::ItemKind::other: break;
  }
  return TokenItemFacts::other;
}

// What the system says of the item open as `fd`, whose metadata is `meta`.
std::expected<TokenItemFacts, Error> factsOf(int fd, const sys::Metadata& meta, const std::string& path) {
  auto reach = sys::reachOf(fd, meta, path);
  if (!reach) return std::unexpected(reach.error());
  return TokenItemFacts{kindOf(meta), std::move(*reach)};
}

// Applies the verdict on a folder or lock file open as `fd`: nothing, made private, or the refusal
// that start-up fails with.
std::expected<void, Error> keepPrivate(int fd, std::string_view what, const std::string& path, const std::string& self) {
  auto st = sys::fstat(fd, path);
  if (!st) return std::unexpected(st.error());
  auto facts = factsOf(fd, *st, path);
  if (!facts) return std::unexpected(facts.error());
  const PrivateItemVerdict verdict =
      facts->kind == TokenItemFacts::folder ? judgeTokenFolder(*facts) : judgeLockFile(*facts);
  switch (verdict) {
    case PrivateItemVerdict::use: return {};
    case PrivateItemVerdict::makePrivate: return sys::makePrivate(fd, *st, path);
    case PrivateItemVerdict::refuse: break;
  }
  return std::unexpected(sysError(what, path, refusalReason(*facts, self)));
}

// The token's folder, open and made private, when it is the user's own; nothing when it cannot be
// opened (it is missing, something else has its name, or the user's own folder refuses the user),
// so that a new token serves this run only and is stored nowhere; the refusal when it belongs to
// another account, also one this account may not even open.
std::expected<std::optional<sys::Fd>, Error> openTokenFolder(const std::string& path, const std::string& self) {
  auto folder = sys::openFolder(path);
  if (!folder) {
    if (auto there = sys::stat(path)) {
      auto reach = sys::reachOfPath(path, *there);
      if (reach && !reach->ownedBySelf) {
        const TokenItemFacts facts{kindOf(*there), std::move(*reach)};
        return std::unexpected(sysError("token folder", path, refusalReason(facts, self)));
      }
    }
    return std::nullopt;
  }
  if (auto kept = keepPrivate(folder->get(), "token folder", path, self); !kept) return std::unexpected(kept.error());
  return std::optional<sys::Fd>(std::move(*folder));
}

// The token stored in the open folder `folderFd` when the file holds one that may be served (made
// private first where others could read it); nothing when a new token must take the file's place;
// the refusal when the file belongs to another account. A link there is not followed.
std::expected<std::optional<std::string>, Error> readStoredToken(int folderFd, const std::string& path, const std::string& self) {
  TokenItemFacts facts;
  std::optional<sys::Metadata> meta;
  auto file = sys::openToReadAt(folderFd, tokenName, path);
  if (file) {
    auto st = sys::fstat(file->get(), path);
    if (!st) return std::nullopt;
    auto read = factsOf(file->get(), *st, path);
    if (!read) return std::nullopt;
    facts = std::move(*read);
    meta = std::move(*st);
  } else if (file.error().kind == ErrorKind::isALink) {
    facts.kind = TokenItemFacts::link;
  } else if (file.error().kind == ErrorKind::permission) {
    return std::nullopt;  // the user's own folder holds a file the user may not read: a new token replaces it
  } else if (file.error().kind != ErrorKind::notFound) {
    // A passing failure (no descriptor left, a read error) must not unpair every browser.
    return std::unexpected(file.error());
  }
  switch (judgeTokenFile(facts)) {
    case TokenFileVerdict::create:
    case TokenFileVerdict::replace: return std::nullopt;
    case TokenFileVerdict::refuse: return std::unexpected(sysError("token file", path, refusalReason(facts, self)));
    case TokenFileVerdict::makePrivateThenRead:
      if (auto made = sys::makePrivate(file->get(), *meta, path); !made) {
        return std::unexpected(made.error());
      }
      break;
    case TokenFileVerdict::read: break;
  }
  auto content = sys::readOpenFile(file->get(), path);
  if (!content) return std::unexpected(content.error());
  return storedToken(*content);
}

std::string durationText(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s" : std::to_string(wait.count()) + " ms";
}

// The turn of this process at storing a token: the lock on the lock file in the token's folder,
// which only this account can open. It ends when this object goes: the lock file is removed while
// the lock is still held, so that a process that was waiting on it finds its name gone and makes
// the next one.
class TokenTurn {
 public:
  TokenTurn(sys::Fd lock, int folderFd, std::string path)
      : lock_(std::move(lock)), folderFd_(folderFd), path_(std::move(path)) {}
  TokenTurn(TokenTurn&&) = default;
  TokenTurn& operator=(TokenTurn&&) = delete;
  ~TokenTurn() {
    if (lock_.valid()) (void)sys::unlinkAt(folderFd_, lockName, path_);
  }

 private:
  sys::Fd lock_;
  int folderFd_;
  std::string path_;
};

// Waits, for `wait` at most, for the turn at storing a token in the open folder `folderFd`. Nothing
// when the lock file cannot be made or locked (the token is then stored without a turn, as best
// effort); the refusal when it is another account's, and a failure when another process holds it
// all that time.
std::expected<std::optional<TokenTurn>, Error> takeTurn(int folderFd, const std::string& folder, const std::string& self,
                                                         std::chrono::milliseconds wait) {
  const std::string path = wire::join(folder, lockName);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(5);
  // Something another account left under the lock's name while the folder was open to it goes once:
  // the folder is the user's own and private by now, so it cannot come back.
  bool strayRemoved = false;
  auto removeStray = [&] {
    strayRemoved = true;
    (void)sys::unlinkAt(folderFd, lockName, path);
  };
  for (;;) {
    auto lock = sys::openLockFileAt(folderFd, lockName, path);
    if (!lock) {
      if (strayRemoved || lock.error().kind != ErrorKind::permission) return std::nullopt;
      removeStray();
      continue;
    }
    if (auto kept = keepPrivate(lock->get(), "token lock", path, self); !kept) {
      if (strayRemoved) return std::unexpected(kept.error());
      lock = std::unexpected(kept.error());
      removeStray();
      continue;
    }
    auto taken = sys::tryLock(lock->get(), path);
    if (!taken) return std::nullopt;
    if (*taken) {
      // The lock counts only on the file that the name still gives: the one before may have
      // removed it while this process waited on it.
      auto held = sys::fstat(lock->get(), path);
      auto named = sys::lstatAt(folderFd, lockName, path);
      if (held && named && sys::sameItem(*held, *named)) {
        return std::optional<TokenTurn>(std::in_place, std::move(*lock), folderFd, path);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(sysError("lock", path, "still held by another process after " + durationText(wait)));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace

std::string tokenPath() {
  std::string base = platform::userConfigFolder();
  if (base.empty()) base = platform::homeFolder();
  std::string folder = wire::join(base, config::programId);
  return wire::join(folder, tokenName);
}

std::expected<std::string, Error> genToken() {
  unsigned char bytes[16];
  if (auto filled = sys::fillRandom(bytes, sizeof bytes); !filled) return std::unexpected(filled.error());
  return ascii::hexEncode(bytes);
}

std::expected<LoadedToken, Error> loadOrCreateToken(std::chrono::milliseconds lockWait) {
  const std::string path = tokenPath();
  const std::string folderPath = wire::parent(path);
  const std::string self = sys::ownAccountName();
  auto newToken = [&](bool store) -> std::expected<LoadedToken, Error> {
    auto token = genToken();
    if (!token) return std::unexpected(token.error());
    // Storing is best effort: a token that cannot be stored still serves this run. The file is
    // replaced whole, so that it is never torn and ends private whatever mode a file there had.
    if (store) (void)sys::replacePrivateFile(path, *token);
    return LoadedToken{std::move(*token), true};
  };
  (void)makeFolders(folderPath, 0700);
  auto folder = openTokenFolder(folderPath, self);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return newToken(false);
  const int folderFd = (*folder)->get();
  auto stored = readStoredToken(folderFd, path, self);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return LoadedToken{std::move(**stored), false};
  // Copies started at the same moment take turns: the first makes the token, and the others find
  // it once their turn comes, so that the file and every copy agree. The turn lasts until the new
  // token is stored.
  auto turn = takeTurn(folderFd, folderPath, self, lockWait);
  if (!turn) return std::unexpected(turn.error());
  if (*turn) {
    stored = readStoredToken(folderFd, path, self);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return LoadedToken{std::move(**stored), false};
  }
  return newToken(true);
}

}  // namespace kestrow
