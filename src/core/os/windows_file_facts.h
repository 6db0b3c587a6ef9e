// What an item's Windows metadata says in the agent's terms: its kind from its attributes and
// reparse tag, the type a folder reading gives an entry, and the permission bits that stand for
// its read-only attribute. Pure functions over the documented values (FILE_ATTRIBUTE_*,
// IO_REPARSE_TAG_*), built and tested on every system, so that the decisions Wine cannot show (it
// has no reparse points) are tested all the same.
#pragma once

#include <cstdint>
#include <optional>

#include "core/os/identities.h"
#include "core/os/sys.h"

namespace kestrow::sys::rules {

inline constexpr std::uint32_t fileAttributeReadOnly = 0x1;        // FILE_ATTRIBUTE_READONLY
inline constexpr std::uint32_t fileAttributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t fileAttributeDevice = 0x40;         // FILE_ATTRIBUTE_DEVICE
inline constexpr std::uint32_t fileAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// Whether a reparse point with `tag` stands for another item (Microsoft's IsReparseTagNameSurrogate:
// bit 29): a symbolic link, a junction (mount point), WSL's links. Such a reparse point is a link
// to the agent. Every other tag (a OneDrive placeholder, a deduplicated or compressed file) marks a
// file or folder that holds its own content through a file-system filter: it is the item itself.
constexpr bool isNameSurrogate(std::uint32_t tag) { return (tag & 0x20000000) != 0; }

// Whether an item with `attributes` and, when it is a reparse point, `tag` is a link.
constexpr bool isLink(std::uint32_t attributes, std::uint32_t tag) {
  return (attributes & fileAttributeReparsePoint) != 0 && isNameSurrogate(tag);
}

// The kind of the item with `attributes` and reparse `tag` (0 when it is none) on a disk volume:
// a link as isLink says, a folder, the reparse points by which WSL keeps a Unix socket, a pipe or a
// character device as streams and its block devices as `other`, else a regular file.
ItemKind itemKindOf(std::uint32_t attributes, std::uint32_t tag);

// The type a folder reading gives an entry with `attributes` and, for a reparse point, `tag` (the
// directory records give it in their EaSize field): a folder of its own is a folder that is no
// link, so that a walk never descends through a junction or a link to a folder.
EntryType entryTypeOf(std::uint32_t attributes, std::uint32_t tag);

// The permission bits that stand for an item's attributes: Windows has none of its own, so every
// item gets what an item everyone may read and write has (0666 for a file, 0777 for a folder), less
// the write bits where the read-only attribute is set on a file (the write that such a file refuses
// is refused as mode 0444 refuses it). Windows ignores the attribute on a folder, and so does this.
Permissions permissionsOf(ItemKind kind, std::uint32_t attributes);

// Whether the content of an item with `attributes` is only in the cloud, as a OneDrive file that is
// "online-only" is: reading it would have to download it (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS), or,
// on a volume of an older storage manager, fetch it from offline storage (FILE_ATTRIBUTE_OFFLINE).
constexpr bool contentOnlyInCloud(std::uint32_t attributes) { return (attributes & (0x00400000 | 0x1000)) != 0; }

// The attributes a file that replaces one with `old` is given, made with `fresh`: its own, with the
// old file's hidden, system, archive and not-indexed marks in place of its own. Nothing where the
// two differ in what no new file can be given alike (compression, encryption, sparseness, a
// file-system filter's reparse point, integrity streams, a cloud file's pinned or offline state):
// only the write in place keeps those. The read-only attribute is neither's: the placed mode's.
std::optional<std::uint32_t> replacementAttributes(std::uint32_t old, std::uint32_t fresh);

// Whether the permission bits `mode` give a file the read-only attribute: those without the
// owner's write bit, as a file of mode 0444 refuses its owner's writes elsewhere.
constexpr bool readOnlyFor(Permissions mode) { return (mode & 0200) == 0; }

}  // namespace kestrow::sys::rules
