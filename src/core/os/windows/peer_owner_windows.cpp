// Whose the client of a connection is, on Windows: its row in the TCP tables (GetExtendedTcpTable,
// owner-PID rows, IPv4 then IPv6 for a client on an IPv4-mapped address) names its process, whose
// token's user SID is judged against the agent's own (windows_tcp_table.h). The agent's SID is read
// once, with the table, and one reading of the tables at a time answers every look-up waiting. Wine fills every row's process with 0, so there the look-up finds no owner
// and every connection is refused; the test build for Wine (KESTROW_WINE_TESTING) takes every
// loopback peer as the agent's own instead, and says so at every start.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/base/shared_reading.h"
#include "core/os/socket.h"
#include "core/os/windows/owned_handle.h"
#include "core/os/windows/user_sid.h"
#include "core/os/windows/winsock.h"
#include "core/os/windows_tcp_table.h"

namespace kestrow::sys {

std::optional<std::vector<std::uint8_t>> detail::userSidOfToken(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  // TOKEN_USER holds a pointer: the buffer is aligned for one.
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

std::vector<std::uint8_t> detail::ownUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  detail::OwnedHandle ownedToken(token);
  return userSidOfToken(token).value_or(std::vector<std::uint8_t>());
}

namespace {

using detail::OwnedHandle;
using Sid = std::vector<std::uint8_t>;

// The user SID of the process `pid`: nothing when it has ended or may not be opened.
std::optional<Sid> userSidOfProcess(std::uint32_t pid) {
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  OwnedHandle ownedToken(token);
  return detail::userSidOfToken(token);
}

// The TCP table of `family` (AF_INET or AF_INET6) with every row and its owning process, as the
// system gives its bytes; nothing when it cannot be read.
std::optional<std::vector<char>> tcpTable(ULONG family) {
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> bytes(size);
    DWORD result = ::GetExtendedTcpTable(size == 0 ? nullptr : bytes.data(), &size, FALSE, family,
                                         TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return bytes;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // Room for the connections made while the table is read again.
    size += 64 * sizeof(MIB_TCP6ROW_OWNER_PID);
  }
  return std::nullopt;
}

rules::Ipv4End ipv4End(const sockaddr_in& address) {
  rules::Ipv4End end;
  std::memcpy(end.address.data(), &address.sin_addr, end.address.size());
  end.port = ::ntohs(address.sin_port);
  return end;
}

// The IPv4-mapped IPv6 form (::ffff:a.b.c.d) of an IPv4 end.
rules::Ipv6End mappedEnd(const rules::Ipv4End& end) {
  rules::Ipv6End mapped;
  mapped.address[10] = 0xff;
  mapped.address[11] = 0xff;
  std::memcpy(mapped.address.data() + 12, end.address.data(), end.address.size());
  mapped.port = end.port;
  return mapped;
}

// One reading of both TCP tables; a table that could not be read is missing.
struct TcpTables {
  std::optional<std::vector<char>> ipv4;
  std::optional<std::vector<char>> ipv6;
};

TcpTables readTcpTables() { return {tcpTable(AF_INET), tcpTable(AF_INET6)}; }

// The process that owns the socket whose own end is `local` and whose other end is `remote`: in the
// IPv4 table, else (a socket of IPv6 reaching an IPv4 one) in the IPv6 table under the mapped form.
std::optional<std::uint32_t> owningProcess(const TcpTables& tables, const rules::Ipv4End& local,
                                           const rules::Ipv4End& remote) {
  if (tables.ipv4) {
    if (auto pid = rules::owningProcessInTcpTable(*tables.ipv4, local, remote)) return pid;
  }
  if (tables.ipv6) return rules::owningProcessInTcp6Table(*tables.ipv6, mappedEnd(local), mappedEnd(remote));
  return std::nullopt;
}

// The account id of a SID: its last sub-authority, the relative id that tells accounts of one
// computer or domain apart (1001 in S-1-5-21-...-1001; 18 for LocalSystem, S-1-5-18).
std::optional<AccountId> accountIdOf(const Sid& sid) {
  auto length = rules::sidLength(sid);
  if (!length || sid[1] == 0) return std::nullopt;
  std::uint32_t relativeId = 0;
  std::memcpy(&relativeId, sid.data() + *length - 4, sizeof relativeId);
  return relativeId;
}

// The process that listens on `address` and `port`: a listener's own end is the address and its
// other end 0.0.0.0:0; one bound to every address (0.0.0.0) holds the port too.
std::optional<std::uint32_t> listeningProcess(std::string_view address, std::uint16_t port) {
  sockaddr_in listening{};
  if (::inet_pton(AF_INET, std::string(address).c_str(), &listening.sin_addr) != 1) return std::nullopt;
  listening.sin_port = ::htons(port);
  rules::Ipv4End local = ipv4End(listening);
  const rules::Ipv4End anyone;
  auto table = tcpTable(AF_INET);
  if (!table) return std::nullopt;
  if (auto pid = rules::owningProcessInTcpTable(*table, local, anyone)) return pid;
  local.address = {};
  return rules::owningProcessInTcpTable(*table, local, anyone);
}

}  // namespace

struct detail::SocketTable {
  std::vector<std::uint8_t> agentSid = ownUserSid();  // empty when the agent's token could not be read
  // A reading costs the system time in proportion to the connections it lists: one runs at a time
  // and answers every look-up waiting for it, so that a flood of another account's connections
  // costs one processor at most, and each look-up waits for two readings at most.
  SharedReading<TcpTables> tables{readTcpTables};
};

void detail::SocketTableDeleter::operator()(SocketTable* table) const { delete table; }

PeerAccounts::PeerAccounts() : table_(new detail::SocketTable) {}

PeerAccount PeerAccounts::of(int socketFd) {
  const SOCKET socket = detail::socketOf(socketFd);
  sockaddr_in server{};
  sockaddr_in client{};
  int serverSize = sizeof server;
  int clientSize = sizeof client;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&server), &serverSize) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&client), &clientSize) != 0 ||
      server.sin_family != AF_INET || client.sin_family != AF_INET) {
    return PeerAccount::unknown;
  }
  const rules::Ipv4End clientEnd = ipv4End(client);
#ifdef KESTROW_WINE_TESTING
  if (clientEnd.address[0] == 127) return PeerAccount::own;
#endif
  // The client's socket, seen from its own side: its own address is our peer, its peer us.
  auto process = owningProcess(*table_->tables.fresh(), clientEnd, ipv4End(server));
  auto owner = rules::peerOwner(process, userSidOfProcess, table_->agentSid);
  switch (owner) {
    case rules::TableOwner::own: return PeerAccount::own;
    case rules::TableOwner::other: return PeerAccount::other;
    case rules::TableOwner::unknown: return PeerAccount::unknown;
  }
  return PeerAccount::unknown;
}

std::optional<AccountId> PeerAccounts::listenerOwner(std::string_view address, std::uint16_t port) {
  auto pid = listeningProcess(address, port);
  if (!pid) return std::nullopt;
  auto sid = userSidOfProcess(*pid);
  if (!sid) return std::nullopt;
  return accountIdOf(*sid);
}

std::optional<AccountId> otherAccountListeningOn(std::string_view address, std::uint16_t port) {
  auto pid = listeningProcess(address, port);
  std::optional<Sid> sid;
  auto remembered = [&](std::uint32_t process) {
    sid = userSidOfProcess(process);
    return sid;
  };
  if (rules::peerOwner(pid, remembered, detail::ownUserSid()) != rules::TableOwner::other || !sid) return std::nullopt;
  return accountIdOf(*sid);
}

std::string_view peerCheckWarning() {
#ifdef KESTROW_WINE_TESTING
  return "warning: test build: every local peer is taken as this account's\n";
#else
  return {};
#endif
}

}  // namespace kestrow::sys
