// Which token folders, token files and lock files the agent uses as they are, makes private first,
// replaces or refuses: judged on what the POSIX systems say of them (owner and permission bits), and
// on what Windows says (owner SID and access list).
#include "core/agent/token_trust.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

constexpr sys::AccountId me = 501, other = 502;
using K = TokenItemFacts;

// An item as a POSIX system describes it to the agent running as `self`.
struct PosixItem {
  TokenItemFacts::Kind kind;
  sys::AccountId owner;
  sys::Permissions mode;
};
TokenItemFacts on(const PosixItem& item, sys::AccountId self = me) {
  return TokenItemFacts{item.kind, sys::rules::reachFromMode(item.owner, item.mode, self)};
}

TEST(TokenTrustTest, OnlyAFolderOfTheUsersOwnIsUsedAndItIsMadePrivateFirst) {
  struct Case {
    const char* what;
    PosixItem folder;
    sys::AccountId self;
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
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFolder(on(c.folder, c.self)), c.expected) << c.what;
}

TEST(TokenTrustTest, TheLockFileMustBeARegularFileOfTheUsersOwn) {
  struct Case {
    const char* what;
    PosixItem lock;
    PrivateItemVerdict expected;
  };
  const Case cases[] = {
      {"own, 0600", {K::regularFile, me, 0600}, PrivateItemVerdict::use},
      {"own, 0644", {K::regularFile, me, 0644}, PrivateItemVerdict::makePrivate},
      {"another account's, 0600", {K::regularFile, other, 0600}, PrivateItemVerdict::refuse},
      {"another account's, 0666", {K::regularFile, other, 0666}, PrivateItemVerdict::refuse},
      {"an own pipe", {K::other, me, 0600}, PrivateItemVerdict::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeLockFile(on(c.lock)), c.expected) << c.what;
}

TEST(TokenTrustTest, ATokenIsServedOnlyFromAFileNoOtherAccountCouldHaveWritten) {
  struct Case {
    const char* what;
    PosixItem file;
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
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFile(on(c.file)), c.expected) << c.what;
}

TEST(TokenTrustTest, PrivateModesKeepTheOwnersBitsAndRefusalsSayWhy) {
  EXPECT_EQ(sys::rules::privateMode(0755), 0700u);
  EXPECT_EQ(sys::rules::privateMode(0644), 0600u);
  EXPECT_EQ(sys::rules::privateMode(01777), 0700u);
  EXPECT_EQ(sys::rules::privateMode(0400), 0400u);
  EXPECT_EQ(refusalReason(on({K::folder, other, 0755}), sys::rules::accountName(me)),
            "belongs to another account (uid 502), not to this one (uid 501)");
  EXPECT_EQ(refusalReason(on({K::other, me, 0600}), sys::rules::accountName(me)), "is not a regular file");
}


// Windows: the owner's SID and the access list, as GetSecurityInfo reads them, for the agent whose
// user SID is `self`.
namespace windows {

using sys::rules::AccessEntry;
using sys::rules::AccessList;
namespace flags = sys::rules::aceFlags;

const std::string self = "S-1-5-21-1004336348-1177238915-682003330-1001";
const std::string another = "S-1-5-21-1004336348-1177238915-682003330-1002";
const std::string system = "S-1-5-18", administrators = "S-1-5-32-544", users = "S-1-5-32-545", everyone = "S-1-1-0";
constexpr std::uint32_t fullControl = 0x001F01FF, readAndRun = 0x001200A9, modify = 0x001301BF, writeData = 0x0002;
constexpr std::uint8_t inheritedToChildren = flags::objectInherit | flags::containerInherit;

AccessEntry allow(std::string sid, std::uint32_t mask, std::uint8_t aceFlags = 0) {
  return AccessEntry{AccessEntry::allow, std::move(sid), mask, aceFlags};
}

// What the private entry is, as makePrivate gives it.
AccessList privateList(bool folder) {
  const auto entry = sys::rules::privateEntryFor(folder, self);
  return AccessList{true, true, {allow(entry.sid, entry.mask, entry.inheritance)}};
}

// What a folder made in the roaming application-data folder, or a file made in it, takes from it.
AccessList profileDefault(bool folder) {
  const std::uint8_t inherited = flags::inherited | (folder ? inheritedToChildren : 0);
  return AccessList{true, false, {allow(system, fullControl, inherited), allow(administrators, fullControl, inherited),
                                  allow(self, fullControl, inherited)}};
}

// A plain copy's token: new items are the user's.
const sys::rules::AgentSids plain{self, self};
// An elevated copy's: new items are the Administrators group's.
const sys::rules::AgentSids elevated{self, administrators};

TokenItemFacts on(TokenItemFacts::Kind kind, const std::string& owner, const AccessList& list,
                  const sys::rules::AgentSids& agent = plain) {
  return TokenItemFacts{kind, sys::rules::reachFromAccessList(owner, list, agent, kind == TokenItemFacts::folder)};
}

TEST(TokenTrustTest, OnWindowsAFolderIsPrivateInTheProtectedOneEntryFormAlone) {
  struct Case {
    const char* what;
    std::string owner;
    AccessList list;
    PrivateItemVerdict expected;
  };
  const Case cases[] = {
      {"as makePrivate leaves it", self, privateList(true), PrivateItemVerdict::use},
      {"just made, as its profile folder passes down", self, profileDefault(true), PrivateItemVerdict::makePrivate},
      {"the private entry, not protected", self, AccessList{true, false, privateList(true).entries},
       PrivateItemVerdict::makePrivate},
      {"the private entry without inheritance: a file made inside would not be private", self,
       AccessList{true, true, {allow(self, fullControl)}}, PrivateItemVerdict::makePrivate},
      {"Users may list it", self, AccessList{true, true, {allow(self, fullControl, inheritedToChildren), allow(users, readAndRun)}},
       PrivateItemVerdict::makePrivate},
      {"a null list: everyone may do everything", self, AccessList{false, false, {}}, PrivateItemVerdict::makePrivate},
      {"another account's", another, privateList(true), PrivateItemVerdict::refuse},
      {"the Administrators group's (made by an elevated copy)", administrators, privateList(true),
       PrivateItemVerdict::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFolder(on(K::folder, c.owner, c.list)), c.expected) << c.what;
  // An elevated copy takes what it made (owned by the Administrators group) for its own and makes it
  // private, the user its owner, so that a plain copy takes it as well.
  EXPECT_EQ(judgeTokenFolder(on(K::folder, administrators, profileDefault(true), elevated)), PrivateItemVerdict::makePrivate);
  EXPECT_EQ(judgeTokenFolder(on(K::folder, administrators, privateList(true), elevated)), PrivateItemVerdict::makePrivate);
  EXPECT_EQ(judgeTokenFolder(on(K::folder, self, privateList(true), elevated)), PrivateItemVerdict::use);
  EXPECT_EQ(judgeTokenFolder(on(K::folder, another, privateList(true), elevated)), PrivateItemVerdict::refuse);
  EXPECT_EQ(judgeLockFile(on(K::regularFile, self, privateList(false))), PrivateItemVerdict::use);
  EXPECT_EQ(judgeLockFile(on(K::regularFile, self, profileDefault(false))), PrivateItemVerdict::makePrivate);
}

TEST(TokenTrustTest, OnWindowsATokenIsServedOnlyFromAFileNoOtherAccountCouldHaveWritten) {
  struct Case {
    const char* what;
    std::string owner;
    AccessList list;
    TokenFileVerdict expected;
  };
  const Case cases[] = {
      {"as makePrivate leaves it", self, privateList(false), TokenFileVerdict::read},
      {"made in the private folder: its one entry inherited", self,
       AccessList{true, false, {allow(self, fullControl, flags::inherited)}}, TokenFileVerdict::makePrivateThenRead},
      {"the profile's list: the system and the administrators may take it over anyway", self, profileDefault(false),
       TokenFileVerdict::makePrivateThenRead},
      {"Everyone may read it", self, AccessList{true, true, {allow(self, fullControl), allow(everyone, readAndRun)}},
       TokenFileVerdict::makePrivateThenRead},
      {"a denying entry besides the private one", self,
       AccessList{true, true, {AccessEntry{AccessEntry::deny, everyone, writeData, 0}, allow(self, fullControl)}},
       TokenFileVerdict::makePrivateThenRead},
      {"an entry that applies to children alone", self,
       AccessList{true, true, {allow(self, fullControl), allow(everyone, fullControl, flags::inheritOnly)}},
       TokenFileVerdict::makePrivateThenRead},
      {"Users may modify it", self, AccessList{true, true, {allow(self, fullControl), allow(users, modify)}},
       TokenFileVerdict::replace},
      {"another account may write data alone", self, AccessList{true, true, {allow(self, fullControl), allow(another, writeData)}},
       TokenFileVerdict::replace},
      {"another account may change the list", self,
       AccessList{true, true, {allow(self, fullControl), allow(another, 0x00040000)}}, TokenFileVerdict::replace},
      {"a null list", self, AccessList{false, false, {}}, TokenFileVerdict::replace},
      {"an object entry, unread", self, AccessList{true, true, {allow(self, fullControl), AccessEntry{AccessEntry::other, "", 0, 0}}},
       TokenFileVerdict::replace},
      {"another account's, private to it", another, AccessList{true, true, {allow(another, fullControl)}},
       TokenFileVerdict::refuse},
      {"the system's", system, privateList(false), TokenFileVerdict::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeTokenFile(on(K::regularFile, c.owner, c.list)), c.expected) << c.what;
  EXPECT_EQ(refusalReason(on(K::folder, another, privateList(true)), self),
            "belongs to another account (" + another + "), not to this one (" + self + ")");
}

}  // namespace windows

}  // namespace
}  // namespace kestrow
