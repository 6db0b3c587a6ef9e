// Whether the files beside the token are the user's own and open to no other account: pure
// decisions over what their metadata says, so that every case is tested apart from the file system.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrow {

// What the metadata of the token's folder, the token file or the lock file says.
struct TokenItemFacts {
  enum Kind { absent, folder, regularFile, link, other } kind = absent;  // other: a pipe, device, socket
  uid_t owner = 0;
  mode_t mode = 0;  // the permission bits
};

// What start-up does with the lock file in the token's folder, which must be a regular file.
enum class PrivateItemVerdict {
  use,          // the user's own, open to no other account
  makePrivate,  // the user's own, open to others: their permission bits are taken away first
  refuse,       // another account's, or not of the kind it must be: nothing in it is read or written
};
PrivateItemVerdict judgeLockFile(const TokenItemFacts& lock, uid_t self);

// The permission bits of a private item made from `mode`: the owner's, without the group's and others'.
constexpr mode_t privateMode(mode_t mode) { return mode & 0700; }

// Why an item the verdicts refuse is refused, as a failure text's reason: "belongs to another
// account (uid 1001), not to this one (uid 1000)", or "is not a regular file" for a lock file of
// another kind.
std::string refusalReason(const TokenItemFacts& item, uid_t self);

}  // namespace kestrow
