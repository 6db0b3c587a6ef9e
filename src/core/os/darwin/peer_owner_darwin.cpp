// The account that owns a TCP socket on this Mac: the kernel's list of TCP sockets (sysctl
// net.inet.tcp.pcblist_n), read by ownerInPcbList. Only the sysctl call lives here; a Mac confirms
// it (see the README).
#include <sys/sysctl.h>


#include "core/os/posix/internal.h"
#include "core/os/pcb_list.h"

namespace kestrow::sys::detail {

// The list is asked for afresh at each look-up and needs no descriptor.
struct SocketTable {};

SocketTablePtr openSocketTable() { return SocketTablePtr(new SocketTable); }

void SocketTableDeleter::operator()(SocketTable* table) const { delete table; }

std::optional<uid_t> socketOwner(SocketTable&, const sockaddr_in& local, const sockaddr_in& remote) {
  auto table = readGrowingList([](char* buffer, std::size_t* size) {
    return ::sysctlbyname("net.inet.tcp.pcblist_n", buffer, size, nullptr, 0);
  });
  if (!table) return std::nullopt;
  return ownerInPcbList(*table, local, remote);
}

}  // namespace kestrow::sys::detail
