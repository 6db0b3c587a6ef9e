// The token file as start-up reads and writes it: which stored texts are taken as they are and
// which are replaced, copies started at the same moment that must end with one token, and folders
// and files of other accounts, or open to them, that must neither hold up the start nor choose the
// token.
#include "core/agent/token_store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

constexpr uid_t otherAccount = 4242;

// What loadOrCreateToken gives in a child process within `limitMs`: the token, "failed: " and the
// failure text, or "still waiting" when the child had to be ended, since a load that waits for
// ever must fail the test rather than hang it.
std::string loadInChild(int limitMs, std::optional<uid_t> account = std::nullopt) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    if (account && (::setgid(*account) != 0 || ::setuid(*account) != 0)) ::_exit(1);
    auto loaded = loadOrCreateToken();
    std::string text = loaded ? loaded->token : "failed: " + loaded.error().text();
    (void)::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  pollfd ready{out[0], POLLIN, 0};
  if (::poll(&ready, 1, limitMs) == 1) {
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  } else {
    ::kill(child, SIGKILL);
    text = "still waiting";
  }
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// A child process running as another account that holds an exclusive lock on `path` (opened for
// reading) until the object goes. Only root can start it.
class LockedByOtherAccount {
 public:
  explicit LockedByOtherAccount(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgid(otherAccount) != 0 || ::setuid(otherAccount) != 0) ::_exit(1);
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      (void)::write(ready[1], "1", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~LockedByOtherAccount() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockedByOtherAccount(const LockedByOtherAccount&) = delete;
  LockedByOtherAccount& operator=(const LockedByOtherAccount&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Points the user configuration folder at a scratch folder for the test's life.
class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
    folder_ = fs::path(tokenPath()).parent_path().string();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string stored() const {
    std::ostringstream text;
    text << std::ifstream(tokenPath()).rdbuf();
    return text.str();
  }

  testing::ScratchFolder scratch_{"token-store"};
  std::optional<std::string> saved_;
  std::string folder_;
};

TEST_F(TokenStoreTest, TakesAStoredTokenOnlyWhenTheAgentCouldHaveBeenGivenIt) {
  if (tokenPath().rfind(scratch_.path(), 0) != 0) GTEST_SKIP() << "this system's configuration folder is not XDG's";
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> taken;  // nothing: a new token replaces it
  };
  const Case cases[] = {
      {"a generated token", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"white space around", " \t0123456789abcdef\r\n", "0123456789abcdef"},
      {"inner spaces and other letters", "some token with spaces", "some token with spaces"},
      {"15 bytes", "123456789012345", std::nullopt},
      {"32 NUL bytes", std::string(32, '\0'), std::nullopt},
      {"a NUL inside", "0123456789abcdef" + std::string(1, '\0') + "0123456789abcde", std::nullopt},
      {"an escape character", "0123456789abcdef\x1b[0m", std::nullopt},
      {"DEL", "0123456789abcdef\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::create_directories(folder_);
    std::ofstream(tokenPath(), std::ios::binary | std::ios::trunc) << c.content;
    auto loaded = loadOrCreateToken();
    ASSERT_TRUE(loaded) << c.what;
    if (c.taken) {
      EXPECT_EQ(loaded->token, *c.taken) << c.what;
      EXPECT_FALSE(loaded->created) << c.what;
      EXPECT_EQ(stored(), c.content) << c.what;
    } else {
      EXPECT_TRUE(loaded->created) << c.what;
      EXPECT_EQ(loaded->token.size(), 32u) << c.what;
      EXPECT_EQ(stored(), loaded->token) << c.what;
    }
  }
}

// Two copies that find no token at the same moment: one makes it, the other reads what it made.
TEST_F(TokenStoreTest, CopiesStartedTogetherAgreeOnOneToken) {
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(folder_);
    int out[2][2];
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(out[i]), 0);
      children[i] = ::fork();
      if (children[i] == 0) {
        auto loaded = loadOrCreateToken();
        std::string token = loaded ? loaded->token : "failed";
        (void)::write(out[i][1], token.data(), token.size());
        ::_exit(0);
      }
      ::close(out[i][1]);
    }
    std::string tokens[2];
    for (int i = 0; i < 2; ++i) {
      char buffer[64];
      for (ssize_t n; (n = ::read(out[i][0], buffer, sizeof buffer)) > 0;) tokens[i].append(buffer, static_cast<std::size_t>(n));
      ::close(out[i][0]);
      ::waitpid(children[i], nullptr, 0);
    }
    ASSERT_EQ(tokens[0].size(), 32u) << "round " << round;
    EXPECT_EQ(tokens[0], tokens[1]) << "round " << round;
    EXPECT_EQ(stored(), tokens[0]) << "round " << round;
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"token"}) << "round " << round << ": the lock file is left";
  }
}

// Another account can open a folder of mode 0755 and lock it for as long as it likes: the turn at
// storing the token is taken on a file in the folder made private first, which it cannot open.
TEST_F(TokenStoreTest, AnotherAccountsLockOnTheFolderHoldsNothingUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can lock the folder as another account";
  fs::permissions(scratch_.path(), fs::perms(0755));  // so that the other account reaches the folder
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms(0755));
  LockedByOtherAccount holder(folder_);
  ASSERT_TRUE(holder.held());
  std::string token = loadInChild(5000);
  EXPECT_EQ(token.size(), 32u) << token;
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(modeOf(folder_), 0700u);
}

// A turn held past the wait fails the load with a line that says so, instead of waiting for ever.
TEST_F(TokenStoreTest, ATurnHeldPastTheWaitFailsTheLoad) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms(0700));
  const std::string lock = folder_ + "/token.lock";
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto started = std::chrono::steady_clock::now();
  auto loaded = loadOrCreateToken(std::chrono::milliseconds(300));
  auto waited = std::chrono::steady_clock::now() - started;
  ::close(held);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "lock " + lock + ": still held by another process after 300 ms");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_FALSE(fs::exists(tokenPath()));
  // Once it is let go, the next load takes its turn.
  auto next = loadOrCreateToken(std::chrono::milliseconds(300));
  ASSERT_TRUE(next);
  EXPECT_EQ(stored(), next->token);
}

// A folder or file of another account's, reached by a link or not, is refused with a line naming
// it; nothing in it is read, changed or served.
TEST_F(TokenStoreTest, AFolderOrFileOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a fixture to another account";
  const std::string chosen = "a token of the other account's choosing";
  const std::string elsewhere = scratch_.at("other");
  const std::string self = std::to_string(::geteuid());
  const std::string owners = "belongs to another account (uid 4242), not to this one (uid " + self + ")";
  struct Case {
    const char* what;
    bool folderIsLink;   // the token folder is a link to `elsewhere`, which holds the token
    bool folderIsOther;  // the folder holding the token belongs to the other account
    std::string expected;
  };
  const Case cases[] = {
      {"a link to another account's folder", true, true, "token folder " + folder_ + ": " + owners},
      {"another account's folder", false, true, "token folder " + folder_ + ": " + owners},
      {"another account's file in the user's folder", false, false, "token file " + tokenPath() + ": " + owners},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::remove_all(elsewhere);
    const std::string holder = c.folderIsLink ? elsewhere : folder_;
    fs::create_directories(holder);
    fs::permissions(holder, fs::perms(0755));
    if (c.folderIsLink) fs::create_directory_symlink(elsewhere, folder_);
    const std::string file = holder + "/token";
    writeFile(file, chosen, 0644);
    ASSERT_EQ(::chown(file.c_str(), otherAccount, otherAccount), 0);
    if (c.folderIsOther) {
      ASSERT_EQ(::chown(holder.c_str(), otherAccount, otherAccount), 0);
    }
    auto loaded = loadOrCreateToken(std::chrono::milliseconds(300));
    ASSERT_FALSE(loaded) << c.what << ": served " << loaded->token;
    EXPECT_EQ(loaded.error().text(), c.expected) << c.what;
    EXPECT_EQ(readFile(file), chosen) << c.what;
    EXPECT_EQ(modeOf(file), 0644u) << c.what;
    EXPECT_EQ(modeOf(holder), c.folderIsOther ? 0755u : 0700u) << c.what;
  }
}

// Another account's folder that the user may not even open is refused as one it may open is: a
// folder that cannot be opened is otherwise taken as missing, and the token would be written there.
TEST_F(TokenStoreTest, AnotherAccountsFolderTheUserCannotOpenIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a fixture to another account";
  constexpr uid_t user = 1000;
  fs::permissions(scratch_.path(), fs::perms(0755));
  for (mode_t mode : {0700, 0733}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), otherAccount, otherAccount), 0);
    fs::permissions(folder_, fs::perms(mode));
    EXPECT_EQ(loadInChild(5000, user), "failed: token folder " + folder_ +
                                            ": belongs to another account (uid 4242), not to this one (uid 1000)")
        << std::oct << mode;
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{}) << std::oct << mode;
  }
}

// What another account left under the lock's name while the user's folder was open to it is removed
// once the folder is private, so that it neither stops the start nor lets two copies skip their turns.
TEST_F(TokenStoreTest, AStrayLockFileOfAnotherAccountIsRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a fixture to another account";
  constexpr uid_t user = 1000;
  fs::permissions(scratch_.path(), fs::perms(0755));
  for (mode_t mode : {0644, 0666}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms(0777));
    const std::string lock = folder_ + "/token.lock";
    writeFile(lock, "", mode);
    ASSERT_EQ(::chown(lock.c_str(), otherAccount, otherAccount), 0);
    ASSERT_EQ(::chown(folder_.c_str(), user, user), 0);
    const std::string token = loadInChild(5000, user);
    EXPECT_EQ(token.size(), 32u) << std::oct << mode << ": " << token;
    EXPECT_EQ(stored(), token) << std::oct << mode;
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"token"}) << std::oct << mode;
    EXPECT_EQ(modeOf(folder_), 0700u) << std::oct << mode;
  }
}

// What the user owns is made private; a token that another account could have written is replaced,
// one it could only read is kept; a link in the token's place is replaced, never followed.
TEST_F(TokenStoreTest, TheUsersOwnFolderAndFileAreMadePrivate) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string linked = scratch_.at("linked-token");
  struct Case {
    const char* what;
    mode_t folderMode;
    mode_t fileMode;  // 0: the token's name is a link to a file of the user's holding the token
    bool kept;
  };
  const Case cases[] = {
      {"folder 0755, file 0644", 0755, 0644, true},
      {"folder 0777, file 0600", 0777, 0600, true},
      {"folder 0700, file 0640", 0700, 0640, true},
      {"file 0666", 0700, 0666, false},
      {"file 0620", 0755, 0620, false},
      {"a link in the file's place", 0755, 0, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms(c.folderMode));
    if (c.fileMode == 0) {
      writeFile(linked, token, 0600);
      fs::create_symlink(linked, tokenPath());
    } else {
      writeFile(tokenPath(), token, c.fileMode);
    }
    auto loaded = loadOrCreateToken();
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().text();
    EXPECT_EQ(loaded->token == token, c.kept) << c.what;
    EXPECT_EQ(loaded->created, !c.kept) << c.what;
    EXPECT_EQ(stored(), loaded->token) << c.what;
    EXPECT_FALSE(fs::is_symlink(tokenPath())) << c.what;
    EXPECT_EQ(modeOf(folder_), 0700u) << c.what;
    EXPECT_EQ(modeOf(tokenPath()), 0600u) << c.what;
    if (c.fileMode == 0) {
      EXPECT_EQ(readFile(linked), token) << c.what << ": the link was followed";
    }
  }
}

}  // namespace
}  // namespace kestrow
