// Which lock files the agent uses as they are, makes private first or refuses.
#include "core/agent/token_trust.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

constexpr uid_t me = 501, other = 502;
using K = TokenItemFacts;

TEST(TokenTrustTest, TheLockFileMustBeARegularFileOfTheUsersOwn) {
  struct Case {
    const char* what;
    TokenItemFacts lock;
    PrivateItemVerdict expected;
  };
  const Case cases[] = {
      {"own, 0600", {K::regularFile, me, 0600}, PrivateItemVerdict::use},
      {"own, 0644", {K::regularFile, me, 0644}, PrivateItemVerdict::makePrivate},
      {"another account's, 0600", {K::regularFile, other, 0600}, PrivateItemVerdict::refuse},
      {"another account's, 0666", {K::regularFile, other, 0666}, PrivateItemVerdict::refuse},
      {"an own pipe", {K::other, me, 0600}, PrivateItemVerdict::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeLockFile(c.lock, me), c.expected) << c.what;
}

TEST(TokenTrustTest, PrivateModesKeepTheOwnersBitsAndRefusalsSayWhy) {
  EXPECT_EQ(privateMode(0755), 0700u);
  EXPECT_EQ(privateMode(0644), 0600u);
  EXPECT_EQ(privateMode(01777), 0700u);
  EXPECT_EQ(privateMode(0400), 0400u);
  EXPECT_EQ(refusalReason({K::folder, other, 0755}, me), "belongs to another account (uid 502), not to this one (uid 501)");
  EXPECT_EQ(refusalReason({K::other, me, 0600}, me), "is not a regular file");
}

}  // namespace
}  // namespace kestrow
