// The controls of the file system in memory (sys_memory.cpp), which stands in for the disk in the
// test build that links it in place of the system's file calls; the agent never contains it. It is
// that process's one file system: a test's fixture resets it, builds its tree through the layer's
// own calls (sys.h) and the few makers below, and sets up in one line a fault the disk gives only
// with a small volume of its own, another account or a second program: no room after so many
// bytes, an entry gone between its folder's listing and its open, a folder that refuses its open
// or its listing, any chosen failure of any chosen call on a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::sys::memory {

// The descriptors the memory file system hands out start here, far above any the system gives (a
// process's limit stops below the kernel's ceiling, 1 << 20 unless raised), so that a descriptor it
// did not make (a socket, a pipe, standard output) goes to the system.
inline constexpr int firstDescriptor = 1 << 28;

// Back to an empty tree holding "/" and "/tmp" (mode 1777), with no fault set, room without end
// and "/" as the working folder. Descriptors still open stay readable but name nothing.
void reset();

// The folder that relative paths start from (the process's working folder stays where it is).
void setWorkingFolder(std::string_view path);
std::string workingFolder();

// Leaves room for `bytes` more bytes of content than the files hold now: the write that would need
// more writes what fits, and the next fails with no space (ENOSPC), as on a volume that has filled.
// A file's bytes give their room back once no name and no descriptor holds it; freeRoom reports
// what is left.
void noSpaceAfter(std::uint64_t bytes);

// The calls a failure can be set on.
enum class Call : unsigned char {
  open,      // any open of the item (its folder's entry by name, or its path)
  metadata,  // stat, lstat and the metadata read of the entry by name (not fstat)
  list,      // the reading of the folder's entries
  create,    // mkdir, or the creation of a file, under that name
  remove,    // unlink and rmdir of that name
  rename,    // a rename from or to that name
  write,     // writes to the file, by any descriptor
};

// Makes `call` on what `path` names (a link at its end not followed) fail with the system's code
// for `kind`, for as long as the tree stands, under any spelling of the path or through its folder's
// descriptor. The item need not exist yet for `create`; its folder must.
std::expected<void, Error> failOn(Call call, std::string_view path, ErrorKind kind);
// A folder that refuses to be opened, or to be listed once opened, as a folder of mode 0 refuses
// another account.
inline std::expected<void, Error> denyOpening(std::string_view path) { return failOn(Call::open, path, ErrorKind::permission); }
inline std::expected<void, Error> denyListing(std::string_view path) { return failOn(Call::list, path, ErrorKind::permission); }

// The entry `path` is still listed by the next reading of its folder, and removed (with everything
// below it) right after that reading: its open or its metadata read then finds nothing, as when
// another program removes it between the two.
std::expected<void, Error> vanishAfterListing(std::string_view path);

// What the layer's own calls cannot make: a link holding `target`, and an item's modification
// time, a link there followed.
std::expected<void, Error> makeLink(std::string_view target, std::string_view path);
std::expected<void, Error> setModTime(std::string_view path, std::int64_t seconds);

// How many of the memory file system's descriptors are open, so that a test can tell that every
// one opened was closed.
std::size_t openDescriptors();

}  // namespace kestrow::sys::memory
