// The record (inet_diag_msg, linux/inet_diag.h): family, state, timer and retransmits (a byte each);
// the socket's identity (inet_diag_sockid: both ports in network order, then both addresses as four
// 32-bit words each, IPv4 in the first); then expiry, both queues, the owner and the inode. Fields
// of fixed width only, so the offsets are the same on every processor Linux runs on.
#include "core/os/sock_diag_record.h"

#include <cstdint>
#include <cstring>

#include "core/os/record_fields.h"

namespace kestrow::sys::detail {

namespace {

constexpr std::size_t familyAt = 0;
constexpr std::size_t stateAt = 1;
constexpr std::size_t sourcePortAt = 4;
constexpr std::size_t destinationPortAt = 6;
constexpr std::size_t sourceAddressAt = 8;
constexpr std::size_t destinationAddressAt = 24;
constexpr std::size_t ownerAt = 64;
constexpr std::size_t inodeAt = 68;
constexpr std::size_t recordSize = 72;

// Linux's numbers, whatever system this is built on: AF_INET, AF_INET6, TCP_LISTEN.
constexpr std::uint8_t linuxInet = 2;
constexpr std::uint8_t linuxInet6 = 10;
constexpr std::uint8_t listenState = 10;

// True when the 16-byte address field at `offset` of a record of `family` holds `address`.
bool sameAddress(std::span<const char> record, std::size_t offset, std::uint8_t family, in_addr_t address) {
  std::uint32_t words[4];
  std::memcpy(words, record.data() + offset, sizeof words);
  if (family == linuxInet) return words[0] == address;
  // ::ffff:a.b.c.d, the last word holding the IPv4 address; or :: for 0.0.0.0.
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(words);
  static constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t unspecified[16] = {};
  if (std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) == 0) return words[3] == address;
  return address == INADDR_ANY && std::memcmp(bytes, unspecified, sizeof unspecified) == 0;
}

}  // namespace

std::optional<uid_t> ownerInDiagRecord(std::span<const char> record, const sockaddr_in& local,
                                       const sockaddr_in& remote) {
  if (record.size() < recordSize) return std::nullopt;
  const auto family = fieldAt<std::uint8_t>(record, familyAt);
  if (family != linuxInet && family != linuxInet6) return std::nullopt;
  const bool listenerAskedFor = remote.sin_port == 0 && remote.sin_addr.s_addr == INADDR_ANY;
  if ((fieldAt<std::uint8_t>(record, stateAt) == listenState) != listenerAskedFor) return std::nullopt;
  if (fieldAt<std::uint16_t>(record, sourcePortAt) != local.sin_port ||
      fieldAt<std::uint16_t>(record, destinationPortAt) != remote.sin_port ||
      !sameAddress(record, sourceAddressAt, family, local.sin_addr.s_addr) ||
      !sameAddress(record, destinationAddressAt, family, remote.sin_addr.s_addr)) {
    return std::nullopt;
  }
  if (fieldAt<std::uint32_t>(record, inodeAt) == 0) return std::nullopt;
  return static_cast<uid_t>(fieldAt<std::uint32_t>(record, ownerAt));
}

}  // namespace kestrow::sys::detail
