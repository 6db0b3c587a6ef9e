// The account that owns the client end of a loopback TCP connection, as macOS tells it: the kernel's
// list of TCP sockets (sysctl net.inet.tcp.pcblist_n), read by ownerInPcbList. Only the sysctl call
// lives here; a Mac confirms it (see the README).
#include <sys/sysctl.h>

#include <vector>

#include "core/os/internal.h"
#include "core/os/pcb_list.h"

namespace kestrow::sys::detail {

std::optional<uid_t> peerOwner(const sockaddr_in& client, const sockaddr_in& server) {
  std::size_t size = 0;
  if (::sysctlbyname("net.inet.tcp.pcblist_n", nullptr, &size, nullptr, 0) != 0) return std::nullopt;
  std::vector<char> table(size + size / 8);  // room for sockets opened meanwhile
  size = table.size();
  if (::sysctlbyname("net.inet.tcp.pcblist_n", table.data(), &size, nullptr, 0) != 0) return std::nullopt;
  return ownerInPcbList(std::span<const char>(table.data(), size), client, server);
}

}  // namespace kestrow::sys::detail
