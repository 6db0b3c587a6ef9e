// Which way a received body becomes the file at its target, and what room the way that rewrites a
// file in place asks for first: pure decisions over what the target's metadata says, so that every
// case is tested apart from the file system.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace kestrow::files {

// What the target path names, as its metadata says.
struct TargetFacts {
  enum Kind { missing, regularFile, other } kind = missing;  // other: a folder, pipe, device...
  bool throughLink = false;  // the path is a symbolic link, and the kind is that of what it names
  nlink_t links = 0;         // the regular file's names
  uid_t owner = 0;           // the regular file's owner
  uid_t self = 0;            // the agent's own account
  bool spoolBeside = false;  // the body is or can be put in a file on the target's volume
};

enum class StoreRoad {
  placeNew,  // the body's file takes the name, which nothing has: it is never copied
  replace,   // the body's file takes the old one's permission bits and is renamed over it: old or new, never a mix
  inPlace,   // the body is written into the file the path names, which keeps its identity, owner and names
};

// A new file is put in place whole, and an existing regular file of the agent's own with one name
// is replaced by a rename. The old file is rewritten in place only where a rename would break
// what a write promises: a file with other names (they would keep the old content), one of another
// account (the new file would be the agent's), a link at the path (it would be replaced, not
// followed), what is no regular file (a pipe or device takes the bytes as a stream), and wherever
// the body lies on another volume than the target.
StoreRoad chooseRoad(const TargetFacts& target);

// The free room the in-place road asks for before its first byte, so that a full disk stops it
// while the old content is whole: every byte of the new content may need a block of its own (a
// copy-on-write disk keeps a clone's or snapshot's blocks), and the spool's blocks are counted as
// staying. An empty old file has nothing a failure could mix with: the growth is cut back instead.
std::uint64_t roomToRewriteInPlace(std::uint64_t oldSize, std::uint64_t newSize);

}  // namespace kestrow::files
