// The token file as start-up reads and writes it: which stored texts are taken as they are and
// which are replaced, and copies started at the same moment that must end with one token, which no
// other account can hold up.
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

#include "support/scratch_folder.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherAccount = 4242;

// What loadOrCreateToken gives in a child process within `limitMs`: the token, "failed: " and the
// failure text, or "still waiting" when the child had to be ended, since a load that waits for
// ever must fail the test rather than hang it.
std::string loadInChild(int limitMs) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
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
// storing the token is taken on a private file in the folder, which it cannot open.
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

}  // namespace
}  // namespace kestrow
