// The token file as start-up reads and writes it: which stored texts are taken as they are and
// which are replaced, and copies started at the same moment that must end with one token.
#include "core/agent/token_store.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "support/scratch_folder.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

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
  }
}

}  // namespace
}  // namespace kestrow
