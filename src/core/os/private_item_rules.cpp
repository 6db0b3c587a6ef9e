/*
 * Judges from plain values, with no system call, who besides the agent can reach an item. Mode
 * bits are simply masked, while an access list is walked entry by entry, each one only able to
 * raise a flag, and is then compared with the single entry privateEntryFor builds.
 */
#include "core/os/private_item_rules.h"

namespace kestrow::sys::rules {

namespace {

constexpr Permissions othersBits = 077;
constexpr Permissions othersWriteBits = 022;

bool takesAnyItemOver(std::string_view sid) { return sid == "S-1-5-18" || sid == "S-1-5-32-544"; }

}  // namespace

std::string accountName(AccountId id) { return "uid " + std::to_string(id); }

// Mode 0640 leaves 040 under 077 and 0 under 022: others reach it but do not write it. A foreign
// owner with 0600 raises neither flag, so ownedBySelf must be read as well.
ItemReach reachFromMode(AccountId owner, Permissions mode, AccountId self) {
  return ItemReach{.ownedBySelf = owner == self,
                   .owner = accountName(owner),
                   .othersMayReach = (mode & othersBits) != 0,
                   .othersMayWrite = (mode & othersWriteBits) != 0};
}

ItemReach reachFromAccessList(std::string_view ownerSid, const AccessList& list, const AgentSids& self, bool folder) {
  const std::string_view selfSid = self.user;
  // Without the emptiness checks, an empty owner SID would match an unset SID of the agent.
  const bool ownedByUser = !selfSid.empty() && ownerSid == selfSid;
  const bool ownedByDefaultOwner = !self.defaultOwner.empty() && ownerSid == self.defaultOwner;
  ItemReach reach{.ownedBySelf = ownedByUser || ownedByDefaultOwner, .owner = std::string(ownerSid)};
  if (!list.present) {
    reach.othersMayReach = reach.othersMayWrite = true;
    return reach;
  }
  for (const AccessEntry& entry : list.entries) {
    if ((entry.flags & aceFlags::inheritOnly) != 0) continue;
    if (entry.type == AccessEntry::other) {
      reach.othersMayReach = reach.othersMayWrite = true;
      continue;
    }
    if (entry.type != AccessEntry::allow || entry.sid == selfSid || entry.mask == 0) continue;
    reach.othersMayReach = true;
    if ((entry.mask & contentChangingRights) != 0 && !takesAnyItemOver(entry.sid)) reach.othersMayWrite = true;
  }
  const PrivateEntry expected = privateEntryFor(folder, selfSid);
  // Entries the loop skipped still count in the size, so one extra denying entry breaks the form.
  // The size test must precede entries[0], as the list may be empty.
  const bool privateForm = ownedByUser && list.isProtected && list.entries.size() == 1 && list.entries[0].type == AccessEntry::allow &&
                           list.entries[0].sid == expected.sid && list.entries[0].mask == expected.mask &&
                           list.entries[0].flags == expected.inheritance;
  if (!privateForm) reach.othersMayReach = true;
  return reach;
}

PrivateEntry privateEntryFor(bool folder, std::string_view userSid) {
  return PrivateEntry{.sid = std::string(userSid), .mask = fileAllAccess, .inheritance = folder ? static_cast<std::uint8_t>(aceFlags::objectInherit | aceFlags::containerInherit)
                                                     : std::uint8_t{0}};
}

}  // namespace kestrow::sys::rules
