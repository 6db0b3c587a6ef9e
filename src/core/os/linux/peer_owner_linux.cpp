// The account that owns a TCP socket on this computer, as Linux tells it: the socket-diagnostics
// netlink interface looks the socket up by its exact address pair, through one link opened with the
// table and kept, so that a look-up needs no descriptor of its own and still answers when the process
// has none left. /proc/net/tcp and tcp6, which list the same sockets as text, serve where that
// interface is missing or does not answer. Reading them costs the kernel tens of milliseconds of
// processor time on a busy system, so one reading runs at a time and answers every look-up waiting
// for it: a flood of connections from another account then costs one processor at most, and the
// owner's connection waits for two readings at most.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/base/shared_reading.h"
#include "core/os/posix/internal.h"
#include "core/os/proc_net_tcp.h"
#include "core/os/sock_diag_record.h"

namespace kestrow::sys::detail {

namespace {

// One reading of the text tables; a table that could not be read is missing.
struct TextTables {
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
};

std::optional<std::string> readTable(const char* path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

TextTables readTextTables() { return {readTable("/proc/net/tcp"), readTable("/proc/net/tcp6")}; }

}  // namespace

struct SocketTable {
  Mutex mutex;
  Fd diagnostics GUARDED_BY(mutex);  // invalid where the system has no such interface
  std::uint32_t lastRequest GUARDED_BY(mutex) = 0;  // the sequence number of the last question
  SharedReading<TextTables> textTables{readTextTables};
};

namespace {

Fd openDiagnosticsLink() {
  Fd link(retry([] { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }));
  if (!link.valid()) return link;
  // The kernel answers at once; the limit only keeps a lost answer from holding the connection.
  timeval limit{1, 0};
  ::setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return link;
}

// The record that ownerInDiagRecord reads, where it reads it.
static_assert(sizeof(inet_diag_msg) == 72 && offsetof(inet_diag_msg, idiag_state) == 1 &&
              offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport) == 4 &&
              offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_src) == 8 &&
              offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_dst) == 24 &&
              offsetof(inet_diag_msg, idiag_uid) == 64 && offsetof(inet_diag_msg, idiag_inode) == 68);
using SocketRecord = std::array<char, sizeof(inet_diag_msg)>;

// The kernel's answer to the question for the socket whose own address is `local` and whose peer
// is `remote`: a socket's record, which need not be that one's, or nothing when the interface is
// missing, gave no record or did not answer in time.
std::optional<SocketRecord> askDiagnostics(SocketTable& table, const sockaddr_in& local, const sockaddr_in& remote) {
  MutexLock lock(table.mutex);
  // A link that could not be had at the start (descriptors short, say) is tried again.
  if (!table.diagnostics.valid()) table.diagnostics = openDiagnosticsLink();
  if (!table.diagnostics.valid()) return std::nullopt;
  const int link = table.diagnostics.get();
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++table.lastRequest;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = local.sin_port;
  message.request.id.idiag_dport = remote.sin_port;
  message.request.id.idiag_src[0] = local.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (retry([&] {
        return ::sendto(link, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
      }) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // An exact look-up answers with one message: the socket's record, or an error. An answer to an
  // earlier question that came after its time-out carries an older sequence number and is passed over.
  alignas(nlmsghdr) char answer[8192];
  for (;;) {
    ssize_t size = retry([&] { return ::recv(link, answer, sizeof answer, 0); });
    if (size <= 0) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (static_cast<std::size_t>(size) < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<std::size_t>(size)) {
      return std::nullopt;
    }
    if (header->nlmsg_seq != message.header.nlmsg_seq) continue;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::nullopt;
    }
    SocketRecord record;
    std::memcpy(record.data(), NLMSG_DATA(header), record.size());
    return record;
  }
}

std::optional<uid_t> ownerInTextTables(const TextTables& tables, const sockaddr_in& local, const sockaddr_in& remote) {
  // A client may reach the IPv4 listener from an IPv6 socket, through the IPv4-mapped address.
  for (auto [table, kind] : {std::pair{&tables.ipv4, TcpTable::ipv4}, std::pair{&tables.ipv6, TcpTable::ipv6}}) {
    if (!*table) continue;
    if (auto owner = ownerInTcpTable(**table, kind, local, remote)) return owner;
  }
  return std::nullopt;
}

}  // namespace

SocketTablePtr openSocketTable() {
  SocketTablePtr table(new SocketTable);
  MutexLock lock(table->mutex);
  table->diagnostics = openDiagnosticsLink();
  return table;
}

void SocketTableDeleter::operator()(SocketTable* table) const { delete table; }

std::optional<uid_t> socketOwner(SocketTable& table, const sockaddr_in& local, const sockaddr_in& remote) {
  // A record that is not the socket's, or that of a socket its program has closed, names nobody;
  // the interface answered, so the text tables would say no more.
  if (auto record = askDiagnostics(table, local, remote)) return ownerInDiagRecord(*record, local, remote);
  return ownerInTextTables(*table.textTables.fresh(), local, remote);
}

}  // namespace kestrow::sys::detail
