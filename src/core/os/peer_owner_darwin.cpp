// The account that owns the client end of a loopback TCP connection, as macOS tells it: the kernel's
// list of TCP sockets (sysctl net.inet.tcp.pcblist_n) gives, for each socket, a protocol record with
// its addresses followed by a socket record with its owner. The records' layouts are the kernel's
// export format; they are read at fixed offsets rather than through headers the SDK keeps private.
// Not run on this project's test machines: a Mac confirms it (see the README).
#include <sys/sysctl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/os/internal.h"

namespace kestrow::sys::detail {

namespace {

// Record kinds and the offsets of the fields read, in the kernel's xinpcb_n and xsocket_n.
constexpr std::uint32_t socketKind = 0x001;
constexpr std::uint32_t protocolKind = 0x010;
constexpr std::size_t foreignPortAt = 16;
constexpr std::size_t localPortAt = 18;
constexpr std::size_t foreignAddressAt = 52 + 12;  // the IPv4 address ends a 16-byte field
constexpr std::size_t localAddressAt = 68 + 12;
constexpr std::size_t protocolRecordSize = 84;
constexpr std::size_t ownerAt = 68;
constexpr std::size_t socketRecordSize = 72;

template <typename Value>
Value at(const std::vector<char>& table, std::size_t offset) {
  Value value;
  std::memcpy(&value, table.data() + offset, sizeof value);
  return value;
}

}  // namespace

// The list is asked for afresh at each look-up and needs no descriptor.
struct SocketTable {};

SocketTablePtr openSocketTable() { return SocketTablePtr(new SocketTable); }

void SocketTableDeleter::operator()(SocketTable* table) const { delete table; }

std::optional<uid_t> socketOwner(SocketTable&, const sockaddr_in& client, const sockaddr_in& server) {
  std::size_t size = 0;
  if (::sysctlbyname("net.inet.tcp.pcblist_n", nullptr, &size, nullptr, 0) != 0) return std::nullopt;
  std::vector<char> table(size + size / 8);  // room for sockets opened meanwhile
  size = table.size();
  if (::sysctlbyname("net.inet.tcp.pcblist_n", table.data(), &size, nullptr, 0) != 0) return std::nullopt;
  bool matched = false;
  // Each record starts with its length and kind and takes its length rounded up to 8 bytes; the
  // list opens and closes with a generation record.
  for (std::size_t offset = 0; offset + 8 <= size;) {
    auto length = at<std::uint32_t>(table, offset);
    auto kind = at<std::uint32_t>(table, offset + 4);
    if (length < 8 || offset + length > size) break;
    if (kind == protocolKind && length >= protocolRecordSize) {
      matched = at<std::uint16_t>(table, offset + localPortAt) == client.sin_port &&
                at<std::uint16_t>(table, offset + foreignPortAt) == server.sin_port &&
                at<std::uint32_t>(table, offset + localAddressAt) == client.sin_addr.s_addr &&
                at<std::uint32_t>(table, offset + foreignAddressAt) == server.sin_addr.s_addr;
    } else if (kind == socketKind && matched && length >= socketRecordSize) {
      return at<uid_t>(table, offset + ownerAt);
    }
    offset += (length + 7) & ~std::size_t{7};
  }
  return std::nullopt;
}

}  // namespace kestrow::sys::detail
