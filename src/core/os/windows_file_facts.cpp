/*
 * Works out an item's kind, entry type, permission bits and replacement attributes from attribute
 * and tag bits alone, with no system call. The kind comes first: entryTypeOf reduces itemKindOf's
 * answer, and permissionsOf takes a kind already found.
 */
#include "core/os/windows_file_facts.h"

namespace kestrow::sys::rules {

namespace {

// The reparse tags WSL gives what Windows has no item for.
constexpr std::uint32_t reparseTagUnixSocket = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
constexpr std::uint32_t reparseTagFifo = 0x80000024;        // IO_REPARSE_TAG_LX_FIFO
constexpr std::uint32_t reparseTagCharDevice = 0x80000025;  // IO_REPARSE_TAG_LX_CHR
constexpr std::uint32_t reparseTagBlockDevice = 0x80000026; // IO_REPARSE_TAG_LX_BLK

}  // namespace

ItemKind itemKindOf(std::uint32_t attributes, std::uint32_t tag) {
  // Must precede the folder test: a junction carries the directory attribute too, and would
  // otherwise count as a folder.
  if (isLink(attributes, tag)) return ItemKind::link;
  if ((attributes & fileAttributeDirectory) != 0) return ItemKind::folder;
  // A tag matching none of these falls through, so a cloud placeholder is still a file.
  if ((attributes & fileAttributeReparsePoint) != 0) {
    if (tag == reparseTagUnixSocket || tag == reparseTagFifo || tag == reparseTagCharDevice) return ItemKind::stream;
    if (tag == reparseTagBlockDevice) return ItemKind::other;
  }
  if ((attributes & fileAttributeDevice) != 0) return ItemKind::other;
  return ItemKind::file;
}

EntryType entryTypeOf(std::uint32_t attributes, std::uint32_t tag) {
  return itemKindOf(attributes, tag) == ItemKind::folder ? EntryType::folder : EntryType::notFolder;
}

std::optional<std::uint32_t> replacementAttributes(std::uint32_t old, std::uint32_t fresh) {
  constexpr std::uint32_t kept = 0x2 | 0x4 | 0x20 | 0x2000;  // HIDDEN, SYSTEM, ARCHIVE, NOT_CONTENT_INDEXED
  constexpr std::uint32_t ignored = fileAttributeReadOnly | 0x80 | 0x100;  // READONLY, NORMAL, TEMPORARY
  // Any bit not named above counts, so an attribute unknown here prevents the replacement instead
  // of being lost.
  constexpr std::uint32_t significant = ~(kept | ignored);
  if ((old & significant) != (fresh & significant)) return std::nullopt;
  const std::uint32_t given = (fresh & ~kept & ~ignored) | (old & kept);
  // Old 0x1 with fresh 0x20 leaves 0, since read-only is ignored and the archive mark follows the
  // old file, so 0x80 is returned.
  return given == 0 ? 0x80 : given;  // FILE_ATTRIBUTE_NORMAL stands for none
}

Permissions permissionsOf(ItemKind kind, std::uint32_t attributes) {
  if (kind == ItemKind::folder) return 0777;
  if (kind == ItemKind::link) return 0777;  // as a link's own bits are elsewhere
  return (attributes & fileAttributeReadOnly) != 0 ? 0444 : 0666;
}

}  // namespace kestrow::sys::rules
