// Reading the owner of a TCP socket out of macOS's socket list (sysctl net.inet.tcp.pcblist_n): a
// pure function over the list's bytes, built on every system so that its record layouts are
// tested where no Mac is at hand. Bytes of any length or content are read within their bounds.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrow::sys {

// The account that owns the IPv4 TCP socket whose own end is `local` and whose other end is
// `foreign` (a listener's other end is 0.0.0.0:0), as the list `bytes` records it; the administrator
// is account 0. Nothing when the list holds no such socket or is malformed: a protocol record
// without a socket is followed by an empty socket record (no socket address, no type, account 0),
// which names nobody, and the search goes on past it.
std::optional<uid_t> ownerInPcbList(std::span<const char> bytes, const sockaddr_in& local,
                                    const sockaddr_in& foreign);

// The whole list as the kernel's list call gives it: `call(buffer, &size)` with no buffer stores the
// size the list needs now; with one it fills at most `size` bytes and stores how many, or fails
// (-1) with ENOMEM when the list, grown since the size was asked, no longer fits as a whole. After
// ENOMEM the size is asked again and the list read afresh, twice at most; any other failure, or a
// third ENOMEM, gives nothing.
std::optional<std::vector<char>> readGrowingList(const std::function<int(char*, std::size_t*)>& call);

}  // namespace kestrow::sys
