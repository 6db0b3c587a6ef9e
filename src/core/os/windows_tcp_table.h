// The Windows peer check's decisions, apart from the calls around them: finding a connection's
// client in the TCP tables that GetExtendedTcpTable gives (TCP_TABLE_OWNER_PID_ALL, IPv4 and IPv6),
// and judging the owning process's user SID against the agent's own. Pure functions over the
// tables' and SIDs' bytes, built on every system so that the documented layouts are tested where no
// Windows is at hand. Bytes of any length or content are read within their bounds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrow::sys::rules {

// One end of an IPv4 connection: the address's bytes in network order, the port as a number.
struct Ipv4End {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
};

// One end of an IPv6 connection, with its scope (0 for the loopback).
struct Ipv6End {
  std::array<std::uint8_t, 16> address{};
  std::uint32_t scopeId = 0;
  std::uint16_t port = 0;
};

// The process that owns the socket whose own end is `local` and whose other end is `remote`, as the
// table `bytes` records it (MIB_TCPTABLE_OWNER_PID, or MIB_TCP6TABLE_OWNER_PID: a row count, then
// the rows). For a connection's client, `local` is the client's end (the agent's peer address) and
// `remote` the agent's. A row in a state that has no socket behind it (closed, time-wait, deleted)
// or with process 0 (no process: Windows' own, and every row under Wine) names nobody, and the
// search goes on past it. Nothing when no row names a process, or the table is cut short.
std::optional<std::uint32_t> owningProcessInTcpTable(std::span<const char> bytes, const Ipv4End& local,
                                                     const Ipv4End& remote);
std::optional<std::uint32_t> owningProcessInTcp6Table(std::span<const char> bytes, const Ipv6End& local,
                                                      const Ipv6End& remote);

// The length of the binary SID at the start of `bytes`: revision 1, at most 15 sub-authorities, all
// within `bytes`; nothing when they hold no such SID.
std::optional<std::size_t> sidLength(std::span<const std::uint8_t> bytes);

// The SID at the start of `bytes` in its string form, as ConvertSidToStringSid writes it
// ("S-1-5-21-1004336348-1177238915-682003330-1000"; an authority of 2^32 or more in hexadecimal);
// empty when they hold no valid SID.
std::string sidText(std::span<const std::uint8_t> bytes);

// Whose a connection's client is.
enum class TableOwner { own, other, unknown };

// The whole peer decision. No process (`owningProcess` nothing: no row, or process 0) is unknown,
// and `userSidOf` is not asked; a process whose token's user SID cannot be read (`userSidOf` gives
// nothing: the process has ended, or may not be opened) is unknown. A SID equal to `agentSid` is
// the agent's own account, and so is LocalSystem's (S-1-5-18), the account of the system's own
// services, which reaches every file and the token anyway, as root does elsewhere; any other SID,
// or one that is not valid, is another account's. Unknown and other are both closed unanswered.
TableOwner peerOwner(std::optional<std::uint32_t> owningProcess,
                     const std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t)>& userSidOf,
                     std::span<const std::uint8_t> agentSid);

}  // namespace kestrow::sys::rules
