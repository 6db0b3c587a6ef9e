// Reading the owner of a TCP socket out of macOS's socket list (sysctl net.inet.tcp.pcblist_n): a
// pure function over the list's bytes, built on every system so that its record layouts are
// tested where no Mac is at hand. Bytes of any length or content are read within their bounds.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <span>

namespace kestrow::sys {

// The account that owns the IPv4 TCP socket whose own end is `local` and whose other end is
// `foreign` (a listener's other end is 0.0.0.0:0), as the list `bytes` records it. Nothing when the
// list holds no such socket, is malformed, or names the account 0: the kernel writes 0 for a
// protocol record without a socket and for flows it never assigns to an account.
std::optional<uid_t> ownerInPcbList(std::span<const char> bytes, const sockaddr_in& local,
                                    const sockaddr_in& foreign);

}  // namespace kestrow::sys
