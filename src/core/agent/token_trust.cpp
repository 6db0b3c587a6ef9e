#include "core/agent/token_trust.h"

namespace kestrow {

namespace {

constexpr sys::Permissions othersBits = 077;
constexpr sys::Permissions othersWriteBits = 022;

PrivateItemVerdict judgePrivateItem(const TokenItemFacts& item, TokenItemFacts::Kind kind, sys::AccountId self) {
  if (item.kind != kind || item.owner != self) return PrivateItemVerdict::refuse;
  return (item.mode & othersBits) != 0 ? PrivateItemVerdict::makePrivate : PrivateItemVerdict::use;
}

}  // namespace

PrivateItemVerdict judgeTokenFolder(const TokenItemFacts& folder, sys::AccountId self) {
  return judgePrivateItem(folder, TokenItemFacts::folder, self);
}

PrivateItemVerdict judgeLockFile(const TokenItemFacts& lock, sys::AccountId self) {
  return judgePrivateItem(lock, TokenItemFacts::regularFile, self);
}

TokenFileVerdict judgeTokenFile(const TokenItemFacts& file, sys::AccountId self) {
  switch (file.kind) {
    case TokenItemFacts::absent: return TokenFileVerdict::create;
    // The folder is the user's own and private by now, so what another account left in it while it
    // was open goes: a name is replaced, never followed.
    case TokenItemFacts::link:
    case TokenItemFacts::folder:
    case TokenItemFacts::other: return TokenFileVerdict::replace;
    case TokenItemFacts::regularFile: break;
  }
  if (file.owner != self) return TokenFileVerdict::refuse;
  // Content that another account could have written may be of its choosing.
  if ((file.mode & othersWriteBits) != 0) return TokenFileVerdict::replace;
  return (file.mode & othersBits) != 0 ? TokenFileVerdict::makePrivateThenRead : TokenFileVerdict::read;
}

std::string refusalReason(const TokenItemFacts& item, sys::AccountId self) {
  if (item.owner != self) {
    return "belongs to another account (uid " + std::to_string(item.owner) + "), not to this one (uid " +
           std::to_string(self) + ")";
  }
  return "is not a regular file";
}

}  // namespace kestrow
