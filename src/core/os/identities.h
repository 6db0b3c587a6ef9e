// Who owns and runs things, in the platform layer's own types: the ids of accounts, groups and
// processes, and an item's permission bits. Each holds the system's value unchanged (the layer
// checks at build time that the system's own type fits), so code above the layer compares, stores
// and prints them without a system header.
#pragma once

#include <cstdint>

namespace kestrow::sys {

using AccountId = std::uint32_t;    // a user id
using GroupId = std::uint32_t;      // a group id
using ProcessId = std::int32_t;     // a process id; also the id of the group that a process leads
using Permissions = std::uint32_t;  // the permission bits with set-user-ID, set-group-ID and sticky

inline constexpr Permissions setUserIdBit = 04000;
inline constexpr Permissions setGroupIdBit = 02000;
inline constexpr Permissions groupExecuteBit = 00010;

}  // namespace kestrow::sys
