// Removing items from the file system without ever following a symbolic link out of the place
// named: one entry as a file or an empty folder, or a whole folder tree through folder descriptors.
// Stateless and safe from any number of threads; concurrent changes to the same tree are not
// coordinated.
#pragma once

#include <expected>
#include <string>

#include "core/os/error.h"

namespace kestrow::files {

// Removes the entry at `path` itself (a link, never its target) as a non-folder, else as an empty
// folder. When both fail, the failure is the first attempt's unless the second failed for a reason
// other than ENOTDIR.
std::expected<void, Error> removeEntry(const std::string& path);

// Removes `path` and everything below it, depth first, removing all it can. A link is removed, never
// entered; an item that vanishes meanwhile counts as removed. Succeeds when `path` is gone at the
// end; otherwise the first failure met, naming the item by its path under `path`.
std::expected<void, Error> removeTree(const std::string& path);

}  // namespace kestrow::files
