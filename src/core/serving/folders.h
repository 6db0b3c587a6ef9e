// Creating a folder together with every missing folder above it.
#pragma once

#include "core/os/identities.h"

#include <expected>
#include <string>

#include "core/os/error.h"

namespace kestrow {

// Creates `path` and its missing parents, top down, each with `mode` (less the creation mask; on
// Windows a new folder takes the access list its parent passes down instead, and a folder that must
// be private is made so afterwards: sys::makePrivate). The climb stops below the path's root, "/" or
// on Windows its drive's ("C:/"), which is never created.
// An existing folder, or a link to one, is used unchanged; an existing non-folder on the way fails
// with ENOTDIR naming that item; a folder that appears meanwhile counts as created.
std::expected<void, Error> makeFolders(const std::string& path, sys::Permissions mode);

}  // namespace kestrow
