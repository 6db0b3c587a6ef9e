// Which way a received body becomes the file at its target, what permission bits a replacing file
// takes, and what room the way that rewrites a file in place asks for first: pure decisions over
// what the target's metadata says, so that every case is tested apart from the file system.
#pragma once

#include "core/os/identities.h"

#include <cstdint>

namespace kestrow::files {

// What the target path names, as its metadata says and as opening it for writing found it.
struct TargetFacts {
  enum Kind { missing, regularFile, other } kind = missing;  // other: a folder, pipe, device...
  bool throughLink = false;  // the path is a symbolic link, and the kind is that of what it names
  std::uint64_t links = 0;         // the regular file's names
  sys::AccountId owner = 0;           // the regular file's owner
  sys::AccountId self = 0;            // the agent's own account
  bool spoolBeside = false;  // the body is or can be put in a file on the target's volume
  bool writable = true;      // what the path names opened for writing, as the in-place write opens it
};

enum class StoreRoad {
  placeNew,  // the body's file takes the name, which nothing has: it is never copied
  replace,   // the body's file takes the old one's access and is switched in for it: old or new, never a mix
  inPlace,   // the body is written into the file the path names, which keeps its identity, owner and names
  refuse,    // the in-place write could not open the target: its failure is the reply, nothing is touched
};

// A new file is put in place whole, and an existing regular file of the agent's own with one name
// is replaced by the body's file. Whatever exists is first opened as the in-place write opens it, so
// that a file the agent may not write (read-only, or an access list that says no) is refused on
// either road. The old file is rewritten in place where a replace would break what a write
// promises: a file with other names (they would keep the old content), one of another account (the
// new file would be the agent's), a link at the path (it would be replaced, not followed), what is
// no regular file (a pipe or device takes the bytes as a stream), and wherever the body lies on
// another volume than the target. The replace itself falls back to the in-place write where the new
// file cannot take the old one's access exactly, or where the name no longer names the chosen file
// at the switch.
StoreRoad chooseRoad(const TargetFacts& target);

// The permission bits a write leaves a file of `mode` with, and so those the replacing file takes:
// a write by its owner clears set-user-ID, and set-group-ID where the group may execute the file
// (without group execution the bit marks mandatory locking, which a write leaves alone).
sys::Permissions modeAfterWrite(sys::Permissions mode);

// The free room the in-place road asks for before its first byte, so that a full disk stops it
// while the old content is whole: every byte of the new content may need a block of its own (a
// copy-on-write disk keeps a clone's or snapshot's blocks), and the spool's blocks are counted as
// staying. An empty old file has nothing a failure could mix with: the growth is cut back instead.
std::uint64_t roomToRewriteInPlace(std::uint64_t oldSize, std::uint64_t newSize);

}  // namespace kestrow::files
