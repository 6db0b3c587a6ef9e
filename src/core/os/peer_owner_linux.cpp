// The account that owns the client end of a loopback TCP connection, as Linux tells it: the socket
// diagnostics netlink interface looks the socket up by its exact address pair, and /proc/net/tcp,
// which lists the same sockets as text, serves where that interface is missing.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/os/internal.h"

namespace kestrow::sys::detail {

namespace {

std::optional<uid_t> ownerByDiagnostics(const sockaddr_in& client, const sockaddr_in& server) {
  Fd link(retry([] { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }));
  if (!link.valid()) return std::nullopt;
  // The kernel answers at once; the limit only keeps a lost answer from holding the connection.
  timeval limit{1, 0};
  ::setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The client's socket, seen from its own side: its source is our peer, its destination us.
  message.request.id.idiag_sport = client.sin_port;
  message.request.id.idiag_dport = server.sin_port;
  message.request.id.idiag_src[0] = client.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = server.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (retry([&] {
        return ::sendto(link.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
      }) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t size = retry([&] { return ::recv(link.get(), answer, sizeof answer, 0); });
  if (size <= 0) return std::nullopt;
  // An exact lookup answers with one message: the socket's record, or an error.
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (static_cast<std::size_t>(size) < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<std::size_t>(size) ||
      header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  return static_cast<uid_t>(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid);
}

// A line of /proc/net/tcp reads "sl local rem st tx:rx tr:when retrnsmt uid ...", the addresses as
// "%08X:%04X" of the address as stored and the port in host order.
std::optional<uid_t> ownerByProcTable(const sockaddr_in& client, const sockaddr_in& server) {
  auto table = readFile("/proc/net/tcp");
  if (!table) return std::nullopt;
  char local[32];
  char remote[32];
  std::snprintf(local, sizeof local, "%08X:%04X", client.sin_addr.s_addr, ntohs(client.sin_port));
  std::snprintf(remote, sizeof remote, "%08X:%04X", server.sin_addr.s_addr, ntohs(server.sin_port));
  std::string_view text = *table;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    char lineLocal[64];
    char lineRemote[64];
    unsigned long uid = 0;
    if (std::sscanf(line.c_str(), " %*s %63s %63s %*s %*s %*s %*s %lu", lineLocal, lineRemote, &uid) == 3 &&
        std::strcmp(lineLocal, local) == 0 && std::strcmp(lineRemote, remote) == 0) {
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peerOwner(const sockaddr_in& client, const sockaddr_in& server) {
  if (auto owner = ownerByDiagnostics(client, server)) return owner;
  return ownerByProcTable(client, server);
}

}  // namespace kestrow::sys::detail
