// Which token folders, token files and lock files the agent uses as they are, makes private first,
// replaces or refuses.
#include "core/agent/token_trust.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

constexpr uid_t me = 501, other = 502;
using K = TokenItemFacts;

TEST(TokenTrustTest, OnlyAFolderOfTheUsersOwnIsUsedAndItIsMadePrivateFirst) {
  struct Case {
    const char* what;
    TokenItemFacts folder;
    uid_t self;
    PrivateItemVerdict expected;
  };
  const Case cases[] = {
      {"own, 0700", {K::folder, me, 0700}, me, PrivateItemVerdict::use},
      {"own, 0500", {K::folder, me, 0500}, me, PrivateItemVerdict::use},
      {"own, 0755", {K::folder, me, 0755}, me, PrivateItemVerdict::makePrivate},
      {"own, 0710", {K::folder, me, 0710}, me, PrivateItemVerdict::makePrivate},
      {"own, 0701", {K::folder, me, 0701}, me, PrivateItemVerdict::makePrivate},
      {"own, 1777", {K::folder, me, 01777}, me, PrivateItemVerdict::makePrivate},
      {"another account's, 0755", {K::folder, other, 0755}, me, PrivateItemVerdict::refuse},
      {"another account's, 0700", {K::folder, other, 0700}, me, PrivateItemVerdict::refuse},
      {"root's, the agent not root", {K::folder, 0, 0700}, me, PrivateItemVerdict::refuse},
      {"the user's, the agent as root", {K::folder, me, 0700}, 0, PrivateItemVerdict::refuse},
      {"root's, the agent as root", {K::folder, 0, 0700}, 0, PrivateItemVerdict::use},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFolder(c.folder, c.self), c.expected) << c.what;
}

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

TEST(TokenTrustTest, ATokenIsServedOnlyFromAFileNoOtherAccountCouldHaveWritten) {
  struct Case {
    const char* what;
    TokenItemFacts file;
    TokenFileVerdict expected;
  };
  const Case cases[] = {
      {"nothing there", {K::absent, 0, 0}, TokenFileVerdict::create},
      {"own, 0600", {K::regularFile, me, 0600}, TokenFileVerdict::read},
      {"own, 0400", {K::regularFile, me, 0400}, TokenFileVerdict::read},
      {"own, 0644: others could read it", {K::regularFile, me, 0644}, TokenFileVerdict::makePrivateThenRead},
      {"own, 0604", {K::regularFile, me, 0604}, TokenFileVerdict::makePrivateThenRead},
      {"own, 0640", {K::regularFile, me, 0640}, TokenFileVerdict::makePrivateThenRead},
      {"own, 0666: others could write it", {K::regularFile, me, 0666}, TokenFileVerdict::replace},
      {"own, 0620", {K::regularFile, me, 0620}, TokenFileVerdict::replace},
      {"own, 0602", {K::regularFile, me, 0602}, TokenFileVerdict::replace},
      {"another account's, 0644", {K::regularFile, other, 0644}, TokenFileVerdict::refuse},
      {"another account's, 0600", {K::regularFile, other, 0600}, TokenFileVerdict::refuse},
      {"a link, whoever's", {K::link, other, 0777}, TokenFileVerdict::replace},
      {"a folder", {K::folder, me, 0700}, TokenFileVerdict::replace},
      {"a pipe of another account's", {K::other, other, 0666}, TokenFileVerdict::replace},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFile(c.file, me), c.expected) << c.what;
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
