// The system's record of an item in the layer's own terms, for every call that reads one: the file
// calls, and the system's records that the tests' memory build still reads from the disk.
#include "core/os/posix/internal.h"

namespace kestrow::sys::detail {

Metadata metadataOf(const Stat& st) {
  Metadata meta;
  meta.kind = S_ISREG(st.st_mode)                                            ? ItemKind::file
              : S_ISDIR(st.st_mode)                                          ? ItemKind::folder
              : S_ISLNK(st.st_mode)                                          ? ItemKind::link
              : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ? ItemKind::stream
                                                                             : ItemKind::other;
  meta.size = static_cast<std::int64_t>(st.st_size);
  meta.modSeconds = modSeconds(st);
  meta.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  meta.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  meta.owner = static_cast<std::uint32_t>(st.st_uid);
  meta.group = static_cast<std::uint32_t>(st.st_gid);
  meta.links = static_cast<std::uint64_t>(st.st_nlink);
  meta.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  meta.onlyInCloud = contentOnlyInCloud(st);
  return meta;
}

}  // namespace kestrow::sys::detail
