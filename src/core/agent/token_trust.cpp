#include "core/agent/token_trust.h"

namespace kestrow {

namespace {

PrivateItemVerdict judgePrivateItem(const TokenItemFacts& item, TokenItemFacts::Kind kind) {
  if (item.kind != kind || !item.reach.ownedBySelf) return PrivateItemVerdict::refuse;
  return item.reach.othersMayReach ? PrivateItemVerdict::makePrivate : PrivateItemVerdict::use;
}

}  // namespace

PrivateItemVerdict judgeTokenFolder(const TokenItemFacts& folder) {
  return judgePrivateItem(folder, TokenItemFacts::folder);
}

PrivateItemVerdict judgeLockFile(const TokenItemFacts& lock) {
  return judgePrivateItem(lock, TokenItemFacts::regularFile);
}

TokenFileVerdict judgeTokenFile(const TokenItemFacts& file) {
  switch (file.kind) {
    case TokenItemFacts::absent: return TokenFileVerdict::create;
    // The folder is the user's own and private by now, so what another account left in it while it
    // was open goes: a name is replaced, never followed.
    case TokenItemFacts::link:
    case TokenItemFacts::folder:
    case TokenItemFacts::other: return TokenFileVerdict::replace;
    case TokenItemFacts::regularFile: break;
  }
  if (!file.reach.ownedBySelf) return TokenFileVerdict::refuse;
  // Content that another account could have written may be of its choosing.
  if (file.reach.othersMayWrite) return TokenFileVerdict::replace;
  return file.reach.othersMayReach ? TokenFileVerdict::makePrivateThenRead : TokenFileVerdict::read;
}

std::string refusalReason(const TokenItemFacts& item, std::string_view self) {
  if (!item.reach.ownedBySelf) {
    return "belongs to another account (" + item.reach.owner + "), not to this one (" + std::string(self) + ")";
  }
  return "is not a regular file";
}

}  // namespace kestrow
