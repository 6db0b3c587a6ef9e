// The user SID of an access token, as its bytes, for the Windows peer check and platform facts.
// Defined in peer_owner_windows.cpp.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrow::sys::detail {

// The user SID in the access token `token` (opened with TOKEN_QUERY); nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> userSidOfToken(HANDLE token);

// The user SID of this process's own token; empty when it cannot be read.
std::vector<std::uint8_t> ownUserSid();

}  // namespace kestrow::sys::detail
