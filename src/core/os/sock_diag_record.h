// Reading the owner of a TCP socket out of the record that Linux's socket-diagnostics interface
// answers an exact look-up with (struct inet_diag_msg): a pure function over the record's bytes,
// built on every system so that it is tested on literal records. Only Linux asks for the record
// (peer_owner_linux.cpp).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <span>

namespace kestrow::sys::detail {

// The owner that `record` gives for the IPv4 TCP socket whose own end is `local` and whose peer is
// `remote` (for a listener, 0.0.0.0:0), or nothing. The kernel answers a look-up of a pair it has no
// socket for with the listener that would take a packet sent to `local` (its own state, owner and
// live inode), so the record counts only when its ends are the ones asked for, its state is a
// listener's exactly when a listener was asked for, and it still has an inode: a socket that its
// program has closed is listed with owner 0 and no inode, which would read as the administrator.
// An IPv6 socket that serves IPv4 is recorded with the IPv4-mapped addresses, and one bound to
// every address with the unspecified one, which stands for 0.0.0.0.
std::optional<uid_t> ownerInDiagRecord(std::span<const char> record, const sockaddr_in& local,
                                       const sockaddr_in& remote);

}  // namespace kestrow::sys::detail
