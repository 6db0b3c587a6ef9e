#include "core/os/windows_tcp_table.h"

#include <algorithm>
#include <cstring>

#include "core/os/record_fields.h"

namespace kestrow::sys::rules {

namespace {

using detail::fieldAt;

// The layouts of iprtrmib.h, all DWORD (4-byte) fields and byte arrays, so x86-64 and arm64 lay
// them out alike: the table is a DWORD row count followed by the rows, from byte 4.
constexpr std::size_t rowsOffset = 4;

// MIB_TCPROW_OWNER_PID: dwState, dwLocalAddr, dwLocalPort, dwRemoteAddr, dwRemotePort, dwOwningPid.
constexpr std::size_t row4Size = 24;
constexpr std::size_t row4State = 0, row4LocalAddr = 4, row4LocalPort = 8, row4RemoteAddr = 12,
                      row4RemotePort = 16, row4Pid = 20;

// MIB_TCP6ROW_OWNER_PID: ucLocalAddr[16], dwLocalScopeId, dwLocalPort, ucRemoteAddr[16],
// dwRemoteScopeId, dwRemotePort, dwState, dwOwningPid.
constexpr std::size_t row6Size = 56;
constexpr std::size_t row6LocalAddr = 0, row6LocalScope = 16, row6LocalPort = 20, row6RemoteAddr = 24,
                      row6RemoteScope = 40, row6RemotePort = 44, row6State = 48, row6Pid = 52;

// MIB_TCP_STATE values whose rows have no socket, and so no owner.
constexpr std::uint32_t stateClosed = 1, stateTimeWait = 11, stateDeleteTcb = 12;

// A port field: the port in network order in the DWORD's first two bytes; the other two may hold
// anything.
std::uint16_t portAt(std::span<const char> row, std::size_t offset) {
  auto first = static_cast<unsigned char>(row[offset]);
  auto second = static_cast<unsigned char>(row[offset + 1]);
  return static_cast<std::uint16_t>(first << 8 | second);
}

template <std::size_t N>
bool bytesEqual(std::span<const char> row, std::size_t offset, const std::array<std::uint8_t, N>& address) {
  return std::memcmp(row.data() + offset, address.data(), N) == 0;
}

// The process of the first row that `matches` and names one, walking the rows of `rowSize` bytes
// that both the count and the bytes hold.
template <typename Matches>
std::optional<std::uint32_t> firstOwner(std::span<const char> bytes, std::size_t rowSize, std::size_t stateOffset,
                                        std::size_t pidOffset, Matches matches) {
  if (bytes.size() < rowsOffset) return std::nullopt;
  std::uint64_t count = fieldAt<std::uint32_t>(bytes, 0);
  count = std::min<std::uint64_t>(count, (bytes.size() - rowsOffset) / rowSize);
  for (std::uint64_t index = 0; index < count; ++index) {
    std::span<const char> row = bytes.subspan(rowsOffset + index * rowSize, rowSize);
    auto state = fieldAt<std::uint32_t>(row, stateOffset);
    if (state == stateClosed || state == stateTimeWait || state == stateDeleteTcb) continue;
    auto pid = fieldAt<std::uint32_t>(row, pidOffset);
    if (pid != 0 && matches(row)) return pid;
  }
  return std::nullopt;
}

constexpr std::array<std::uint8_t, 12> localSystemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

}  // namespace

std::optional<std::uint32_t> owningProcessInTcpTable(std::span<const char> bytes, const Ipv4End& local,
                                                     const Ipv4End& remote) {
  return firstOwner(bytes, row4Size, row4State, row4Pid, [&](std::span<const char> row) {
    return bytesEqual(row, row4LocalAddr, local.address) && portAt(row, row4LocalPort) == local.port &&
           bytesEqual(row, row4RemoteAddr, remote.address) && portAt(row, row4RemotePort) == remote.port;
  });
}

std::optional<std::uint32_t> owningProcessInTcp6Table(std::span<const char> bytes, const Ipv6End& local,
                                                      const Ipv6End& remote) {
  return firstOwner(bytes, row6Size, row6State, row6Pid, [&](std::span<const char> row) {
    return bytesEqual(row, row6LocalAddr, local.address) && fieldAt<std::uint32_t>(row, row6LocalScope) == local.scopeId &&
           portAt(row, row6LocalPort) == local.port && bytesEqual(row, row6RemoteAddr, remote.address) &&
           fieldAt<std::uint32_t>(row, row6RemoteScope) == remote.scopeId && portAt(row, row6RemotePort) == remote.port;
  });
}

// A SID: revision (1), sub-authority count, a 6-byte identifier authority in network order, then
// the sub-authorities, DWORDs in the machine's (little-endian) order.
std::optional<std::size_t> sidLength(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > 15) return std::nullopt;
  std::size_t length = 8 + 4 * std::size_t{bytes[1]};
  if (bytes.size() < length) return std::nullopt;
  return length;
}

std::string sidText(std::span<const std::uint8_t> bytes) {
  if (!sidLength(bytes)) return {};
  std::uint64_t authority = 0;
  for (std::size_t at = 2; at < 8; ++at) authority = authority << 8 | bytes[at];
  std::string text = "S-1-";
  if (authority >> 32) {
    // Twelve upper-case hexadecimal digits, as the SID string syntax writes a wide authority.
    constexpr std::string_view digits = "0123456789ABCDEF";
    text += "0x";
    for (std::size_t at = 2; at < 8; ++at) {
      text += digits[bytes[at] >> 4];
      text += digits[bytes[at] & 0xF];
    }
  } else {
    text += std::to_string(authority);
  }
  for (std::size_t index = 0; index < bytes[1]; ++index) {
    std::size_t at = 8 + 4 * index;
    std::uint32_t part = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    text += '-';
    text += std::to_string(part);
  }
  return text;
}

TableOwner peerOwner(std::optional<std::uint32_t> owningProcess,
                     const std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t)>& userSidOf,
                     std::span<const std::uint8_t> agentSid) {
  if (!owningProcess || *owningProcess == 0) return TableOwner::unknown;
  auto owner = userSidOf(*owningProcess);
  if (!owner) return TableOwner::unknown;
  auto ownerLength = sidLength(*owner);
  if (!ownerLength) return TableOwner::other;
  std::span<const std::uint8_t> ownerSid(owner->data(), *ownerLength);
  auto same = [&](std::span<const std::uint8_t> sid) { return std::ranges::equal(ownerSid, sid); };
  if (auto agentLength = sidLength(agentSid); agentLength && same(agentSid.first(*agentLength))) return TableOwner::own;
  return same(localSystemSid) ? TableOwner::own : TableOwner::other;
}

}  // namespace kestrow::sys::rules
