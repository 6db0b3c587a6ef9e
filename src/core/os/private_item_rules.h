// What "private to this account" means on each system, as pure functions built and tested on every
// system: who may reach an item by its owner and permission bits (POSIX) or by its owner's SID and
// access list (Windows), and the access list a private item is given on Windows. The calls that
// read and set these are in private_items.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/identities.h"

namespace kestrow::sys {

// Who may reach an item that must be private (the token's folder and files, the pairing page).
struct ItemReach {
  bool ownedBySelf = false;     // its owner is the account the agent runs as
  std::string owner;            // the owner as a failure text names an account: "uid 1001", "S-1-5-21-...-1001"
  bool othersMayReach = false;  // it is not private: another account may read, list, run or change it,
                                // or (on Windows) its access list is not yet the private one
  bool othersMayWrite = false;  // another account may change what it holds, so its content may be theirs
  bool operator==(const ItemReach&) const = default;
};

}  // namespace kestrow::sys

namespace kestrow::sys::rules {

// An account as failure texts name it on the POSIX systems: "uid 1000".
std::string accountName(AccountId id);

// The permission bits of a private item made from `mode`: the owner's, without the group's and others'.
constexpr Permissions privateMode(Permissions mode) { return mode & 0700; }

// The reach of an item by its owner and permission bits, for the agent running as `self`: others
// reach it through any bit of the group's or others' (077), and write it through their write bits
// (022).
ItemReach reachFromMode(AccountId owner, Permissions mode, AccountId self);

// One entry of a Windows access list, as GetAce reads it.
struct AccessEntry {
  enum Type { allow, deny, other } type = allow;  // other: an object or conditional entry, unread
  std::string sid;                                // the trustee, in its string form ("S-1-5-18")
  std::uint32_t mask = 0;                         // the rights it grants or denies
  std::uint8_t flags = 0;                         // the ACE flags (aceFlags below)
};

// The ACE flags the rules read.
namespace aceFlags {
inline constexpr std::uint8_t objectInherit = 0x01;     // passes to the files made inside
inline constexpr std::uint8_t containerInherit = 0x02;  // passes to the folders made inside
inline constexpr std::uint8_t inheritOnly = 0x08;       // applies to what is made inside alone
inline constexpr std::uint8_t inherited = 0x10;         // came from the folder above
}  // namespace aceFlags

// An item's discretionary access list, as GetSecurityInfo reads it.
struct AccessList {
  bool present = true;       // false for a null list, which grants everyone everything
  bool isProtected = false;  // SE_DACL_PROTECTED: the folder above passes nothing down to it
  std::vector<AccessEntry> entries;
};

// The rights that let an account choose an item's content or who may reach it: write or append
// data, change the access list or the owner, or all rights at once (generic, or every file right).
inline constexpr std::uint32_t contentChangingRights = 0x0002 | 0x0004 | 0x00040000 | 0x00080000 | 0x40000000 |
                                                       0x10000000 | 0x02000000;

// The SIDs of the agent's own account: its token's user, and the token's default owner, which new
// items get as their owner (the user itself, or the Administrators group for an elevated copy).
struct AgentSids {
  std::string user;
  std::string defaultOwner;
};

// The reach of an item (a folder where `folder`) owned by `ownerSid` with the access list `list`, for
// the agent `self`. The item is the agent's own where its owner is the user or the default owner, so
// that an elevated copy takes what it has just made for its own. Another account writes it through an allowing entry of
// another trustee with any of contentChangingRights, or through a null list; it reaches it through
// any allowing entry of another trustee with any right (an entry for what is made inside alone
// excepted). The system (S-1-5-18) and the Administrators group (S-1-5-32-544), which may take any
// item over whatever its list says, as root may elsewhere, reach an item through an entry but never
// count as having chosen its content: the list every profile folder passes down grants them all.
// An entry of another type, whose trustee and rights are not read, counts as granting another
// account everything. The item counts as reached by others, and so is made private, also wherever it
// is not exactly in the private form (owned by the user, its list protected with one entry,
// privateEntryFor's, not inherited): an unprotected list takes what a change above it passes down,
// an item owned by the Administrators group would be refused to a plain copy of the same user, and
// denying entries are not weighed against allowing ones, so an item is private in the one form the
// agent gives and in no other.
ItemReach reachFromAccessList(std::string_view ownerSid, const AccessList& list, const AgentSids& self, bool folder);

// Every right of a file or folder (FILE_ALL_ACCESS), the one right the private entry grants.
inline constexpr std::uint32_t fileAllAccess = 0x001F01FF;

// The one entry of a private item's access list, which is protected: the agent's user SID (not the
// token's default owner, which for an elevated copy is the Administrators group, so that an
// elevated and a plain copy of the same user reach the same token, the user being its owner too)
// with every right; on a folder it passes to what is made inside, so that a file is private from
// the moment it is created there.
struct PrivateEntry {
  std::string sid;
  std::uint32_t mask = fileAllAccess;
  std::uint8_t inheritance = 0;  // ACE flags
  bool operator==(const PrivateEntry&) const = default;
};
PrivateEntry privateEntryFor(bool folder, std::string_view userSid);

}  // namespace kestrow::sys::rules
