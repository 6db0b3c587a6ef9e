#include "core/agent/token_trust.h"

namespace kestrow {

namespace {

constexpr mode_t othersBits = 077;

}  // namespace

PrivateItemVerdict judgeLockFile(const TokenItemFacts& lock, uid_t self) {
  if (lock.kind != TokenItemFacts::regularFile || lock.owner != self) return PrivateItemVerdict::refuse;
  return (lock.mode & othersBits) != 0 ? PrivateItemVerdict::makePrivate : PrivateItemVerdict::use;
}

std::string refusalReason(const TokenItemFacts& item, uid_t self) {
  if (item.owner != self) {
    return "belongs to another account (uid " + std::to_string(item.owner) + "), not to this one (uid " +
           std::to_string(self) + ")";
  }
  return "is not a regular file";
}

}  // namespace kestrow
