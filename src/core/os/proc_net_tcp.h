// Reading Linux's text tables of TCP sockets (/proc/net/tcp and /proc/net/tcp6) for the owner of one
// socket. A pure function over the text, so that it is tested on every system; only Linux reads
// the files (peer_owner_linux.cpp), where the socket-diagnostics interface is missing.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace kestrow::sys::detail {

enum class TcpTable { ipv4, ipv6 };

// The owner of the live socket whose own address is `local` and whose peer is `remote`, as the
// table text of kind `kind` lists it (in tcp6, IPv4 addresses appear in their mapped IPv6 form).
// Nothing when no line names the pair, and nothing for a line with inode 0: the kernel lists a
// socket that its program has already closed with owner 0, which would read as the administrator.
std::optional<uid_t> ownerInTcpTable(std::string_view table, TcpTable kind, const sockaddr_in& local,
                                     const sockaddr_in& remote);

}  // namespace kestrow::sys::detail
