// Whether the token's folder and files are the user's own and open to no other account: pure
// decisions over what the system says of them (their kind, and who may reach them by
// sys::reachOf: permission bits on Linux and macOS, the access list on Windows), so that every case
// is tested apart from the file system. No token that another account could have chosen (in a file
// or folder of its own, or in a file it could write) is ever served, and none that another account
// could read is served before it is made private.
#pragma once

#include <string>
#include <string_view>

#include "core/os/private_item_rules.h"

namespace kestrow {

// What the system says of the token's folder, the token file or the lock file.
struct TokenItemFacts {
  enum Kind { absent, folder, regularFile, link, other } kind = absent;  // other: a pipe, device, socket
  sys::ItemReach reach;  // for an absent item or a link, nothing is known and nothing is read
};

// What start-up does with the token's folder (reached through the links on its path, if any), and
// with the lock file in it, which must be a regular file.
enum class PrivateItemVerdict {
  use,          // the user's own, open to no other account
  makePrivate,  // the user's own, open to others: what they may do is taken away first
  refuse,       // another account's, or not of the kind it must be: nothing in it is read or written
};
PrivateItemVerdict judgeTokenFolder(const TokenItemFacts& folder);
PrivateItemVerdict judgeLockFile(const TokenItemFacts& lock);

// What start-up does with what the token file's name holds (a link there is not followed).
enum class TokenFileVerdict {
  create,               // nothing there: a new token is stored
  read,                 // the user's own file, private: its token serves, if it holds one
  makePrivateThenRead,  // the user's own file, readable by others but writable by none
  replace,              // a file of the user's that others could write, a link, or no regular file
  refuse,               // another account's file: nothing is served from it or stored over it
};
TokenFileVerdict judgeTokenFile(const TokenItemFacts& file);

// Why an item the verdicts refuse is refused, as a failure text's reason, with `self` the agent's
// account as sys::ownAccountName names it: "belongs to another account (uid 1001), not to this one
// (uid 1000)", or "is not a regular file" for a lock file of another kind.
std::string refusalReason(const TokenItemFacts& item, std::string_view self);

}  // namespace kestrow
