// Windows metadata in the agent's terms: which reparse points are links (what Wine cannot show, as
// it has none), the entry types of a folder reading, and the bits that stand for the read-only
// attribute.
#include "core/os/windows_file_facts.h"

#include <gtest/gtest.h>

namespace kestrow::sys::rules {
namespace {

constexpr std::uint32_t readOnly = 0x1, hidden = 0x2, directory = 0x10, archive = 0x20, reparse = 0x400;
constexpr std::uint32_t symlinkTag = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t junctionTag = 0xA0000003;     // IO_REPARSE_TAG_MOUNT_POINT
constexpr std::uint32_t wslLinkTag = 0xA000001D;      // IO_REPARSE_TAG_LX_SYMLINK
constexpr std::uint32_t oneDriveTag = 0x9000601A;     // IO_REPARSE_TAG_CLOUD_6
constexpr std::uint32_t dedupTag = 0x80000013;        // IO_REPARSE_TAG_DEDUP
constexpr std::uint32_t unixSocketTag = 0x80000023;   // IO_REPARSE_TAG_AF_UNIX

TEST(WindowsFileFacts, NameSurrogatesAreLinksAndOtherReparsePointsTheItemsThemselves) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t tag;
    ItemKind kind;
    EntryType type;
  } cases[] = {
      {archive, 0, ItemKind::file, EntryType::notFolder},
      {directory, 0, ItemKind::folder, EntryType::folder},
      {directory | hidden, 0, ItemKind::folder, EntryType::folder},
      {archive | reparse, symlinkTag, ItemKind::link, EntryType::notFolder},
      {directory | reparse, symlinkTag, ItemKind::link, EntryType::notFolder},   // a link to a folder
      {directory | reparse, junctionTag, ItemKind::link, EntryType::notFolder},  // never walked through
      {archive | reparse, wslLinkTag, ItemKind::link, EntryType::notFolder},
      // A OneDrive placeholder and a deduplicated file are what they hold: walked and read.
      {archive | reparse, oneDriveTag, ItemKind::file, EntryType::notFolder},
      {directory | reparse, oneDriveTag, ItemKind::folder, EntryType::folder},
      {archive | reparse, dedupTag, ItemKind::file, EntryType::notFolder},
      {archive | reparse, unixSocketTag, ItemKind::stream, EntryType::notFolder},
      // The tag is read only with the attribute: without it a stale tag says nothing.
      {directory, symlinkTag, ItemKind::folder, EntryType::folder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(itemKindOf(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
    EXPECT_EQ(entryTypeOf(c.attributes, c.tag), c.type) << std::hex << c.attributes << " " << c.tag;
  }
}

TEST(WindowsFileFacts, TheReadOnlyAttributeTakesTheWriteBitsOfAFileOnly) {
  EXPECT_EQ(permissionsOf(ItemKind::file, archive), 0666u);
  EXPECT_EQ(permissionsOf(ItemKind::file, archive | readOnly), 0444u);
  EXPECT_EQ(permissionsOf(ItemKind::folder, directory | readOnly), 0777u);  // Windows ignores it there
  EXPECT_TRUE(readOnlyFor(0444));
  EXPECT_TRUE(readOnlyFor(0044));
  EXPECT_FALSE(readOnlyFor(0644));
  EXPECT_FALSE(readOnlyFor(0200));
  // What a read-only file's bits say is what they give back.
  EXPECT_TRUE(readOnlyFor(permissionsOf(ItemKind::file, readOnly)));
  EXPECT_FALSE(readOnlyFor(permissionsOf(ItemKind::file, archive)));
}

TEST(WindowsFileFacts, AReplacingFileTakesTheOwnersMarksOrTheWriteGoesInPlace) {
  constexpr std::uint32_t system = 0x4, normal = 0x80, temporary = 0x100, sparse = 0x200, compressed = 0x800,
                          notIndexed = 0x2000, encrypted = 0x4000, pinned = 0x80000;
  struct Case {
    std::uint32_t old, fresh;
    std::optional<std::uint32_t> given;
  } cases[] = {
      {archive, archive, archive},
      {archive, normal, archive},
      {normal, archive, normal},                                   // the old file's archive bit, not the new one's
      {hidden | system | archive, archive, hidden | system | archive},
      {notIndexed, archive, notIndexed},
      {readOnly | archive, archive, archive},                      // the placed mode decides read-only
      {archive, archive | temporary, archive},
      {compressed | archive, compressed | archive, compressed | archive},  // both compressed by their folder
      {compressed | archive, archive, std::nullopt},               // an old file's compression
      {archive, compressed | archive, std::nullopt},               // a folder's, which the old file lacks
      {encrypted | archive, encrypted | archive, encrypted | archive},
      {encrypted, archive, std::nullopt},
      {sparse | archive, archive, std::nullopt},
      {reparse | archive, archive, std::nullopt},                  // a OneDrive placeholder
      {pinned | archive, archive, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(replacementAttributes(c.old, c.fresh), c.given) << std::hex << c.old << " " << c.fresh;
}

TEST(WindowsFileFacts, OnlineOnlyFilesAreOnlyInTheCloud) {
  EXPECT_TRUE(contentOnlyInCloud(archive | reparse | 0x00400000));  // RECALL_ON_DATA_ACCESS
  EXPECT_TRUE(contentOnlyInCloud(0x1000));                          // OFFLINE
  // Pinned, or kept on this device after a download: its content is here.
  EXPECT_FALSE(contentOnlyInCloud(archive | reparse | 0x00080000));  // PINNED
  EXPECT_FALSE(contentOnlyInCloud(archive | reparse | 0x00040000));  // RECALL_ON_OPEN: the folder's listing only
}

}  // namespace
}  // namespace kestrow::sys::rules
