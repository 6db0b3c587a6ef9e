// Items only the agent's own account may reach: the token's folder, the token file with its lock
// file, and the pairing page beside them. Each system says who may reach an item and makes it
// private in its own terms: on Linux and macOS the owner's uid and the permission bits (private is
// 0600 for a file, 0700 for a folder: the owner's bits alone), on Windows the owner's SID and the
// access list (private is a protected list of one entry, the agent's user SID with every right,
// which on a folder passes to what is made inside). The decisions are private_item_rules.h's; each
// system's calls are in its own file (posix/private_items.cpp, windows/private_files_windows.cpp).
// Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/private_item_rules.h"
#include "core/os/sys.h"

namespace kestrow::sys {

// Who may reach the item open as `fd`, whose metadata (read through the same descriptor) is `meta`.
std::expected<ItemReach, Error> reachOf(int fd, const Metadata& meta, std::string_view pathForErrors);

// The same for the item `path` names, links followed, whose metadata is `meta`: for an item this
// account may not open (on Windows, without a right to read its owner and list, the failure).
std::expected<ItemReach, Error> reachOfPath(CallPath path, const Metadata& meta);

// The agent's own account as ItemReach::owner names accounts: "uid 1000", or on Windows its user SID.
std::string ownAccountName();

// Takes from the item open as `fd` (of metadata `meta`) whatever another account may do with it:
// its group's and others' permission bits, the owner's kept; on Windows it gets the private access
// list in place of the one it had. "chmod" names a failure.
std::expected<void, Error> makePrivate(int fd, const Metadata& meta, std::string_view pathForErrors);

// Replaces the file `path` whole with `content` as replaceFile does, private: mode 0600 before the
// creation mask, or on Windows the private access list, which the new file takes from the private
// folder it is made in and then holds as its own.
std::expected<void, Error> replacePrivateFile(CallPath path, std::string_view content);

}  // namespace kestrow::sys
