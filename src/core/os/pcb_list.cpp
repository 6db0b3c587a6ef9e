// The list opens and closes with a generation record (xinpgen: its length, then a count and two
// generation numbers, no kind). Between them each socket adds a run of records, each starting with
// its length and kind and taking that length rounded up to 8 bytes: the protocol record (xinpcb_n:
// ports and addresses) first, then the socket record (xsocket_n: the owner), then buffers,
// statistics and the TCP state. The kernel declares all of them inside #pragma pack(4) with
// fixed-width fields, so the offsets below are the same on x86_64 and arm64.
#include "core/os/pcb_list.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/os/record_fields.h"

namespace kestrow::sys {

namespace {

using detail::fieldAt;

// Record kinds (XSO_SOCKET, XSO_INPCB).
constexpr std::uint32_t socketKind = 0x001;
constexpr std::uint32_t protocolKind = 0x010;

// xinpcb_n, 104 bytes: the ports in network order, inp_vflag, then two 16-byte address fields
// whose last 4 bytes hold an IPv4 address.
constexpr std::size_t foreignPortAt = 16;
constexpr std::size_t localPortAt = 18;
constexpr std::size_t versionFlagsAt = 44;
constexpr std::uint8_t ipv4Flag = 0x1;  // INP_IPV4
constexpr std::size_t foreignAddressAt = 60;
constexpr std::size_t localAddressAt = 76;
constexpr std::size_t protocolRecordEnd = localAddressAt + 4;

// xsocket_n: xso_so (the socket's kernel address, scrambled), so_type, so_uid. The record is 104
// bytes since macOS 13 and 76 before; none of these has moved. The kernel fills nothing but the
// length and kind for a protocol record whose socket is gone.
constexpr std::size_t socketAddressAt = 8;
constexpr std::size_t socketTypeAt = 16;
constexpr std::size_t ownerAt = 64;
constexpr std::size_t socketRecordEnd = ownerAt + 4;

// Each record's header: its length and its kind.
constexpr std::size_t headerSize = 8;

bool sameSocket(std::span<const char> record, const sockaddr_in& local, const sockaddr_in& foreign) {
  return (fieldAt<std::uint8_t>(record, versionFlagsAt) & ipv4Flag) != 0 &&
         fieldAt<std::uint16_t>(record, localPortAt) == local.sin_port &&
         fieldAt<std::uint16_t>(record, foreignPortAt) == foreign.sin_port &&
         fieldAt<std::uint32_t>(record, localAddressAt) == local.sin_addr.s_addr &&
         fieldAt<std::uint32_t>(record, foreignAddressAt) == foreign.sin_addr.s_addr;
}

}  // namespace

std::optional<uid_t> ownerInPcbList(std::span<const char> bytes, const sockaddr_in& local,
                                    const sockaddr_in& foreign) {
  // The generation records at both ends have the same length; what lies between is the records.
  if (bytes.size() < 4) return std::nullopt;
  const std::size_t generationSize = fieldAt<std::uint32_t>(bytes, 0);
  if (generationSize < 4 || generationSize > bytes.size() / 2 ||
      fieldAt<std::uint32_t>(bytes, bytes.size() - generationSize) != generationSize) {
    return std::nullopt;
  }
  const std::span<const char> records = bytes.subspan(generationSize, bytes.size() - 2 * generationSize);
  bool matched = false;
  for (std::size_t offset = 0; records.size() - offset >= headerSize;) {
    const std::uint32_t length = fieldAt<std::uint32_t>(records, offset);
    const std::uint32_t kind = fieldAt<std::uint32_t>(records, offset + 4);
    if (length < headerSize || length > records.size() - offset) return std::nullopt;
    const std::span<const char> record = records.subspan(offset, length);
    if (kind == protocolKind) {
      // A socket's run starts here: its socket record belongs to this protocol record only.
      matched = length >= protocolRecordEnd && sameSocket(record, local, foreign);
    } else if (kind == socketKind && matched) {
      matched = false;
      // An empty record may follow a leftover of an earlier connection between the same ends; the
      // search goes on. A filled one names its account, the administrator's (0) included.
      if (length >= socketRecordEnd && fieldAt<std::uint64_t>(record, socketAddressAt) != 0 &&
          fieldAt<std::int16_t>(record, socketTypeAt) != 0) {
        return static_cast<uid_t>(fieldAt<std::uint32_t>(record, ownerAt));
      }
    }
    const std::size_t step = (std::size_t{length} + 7) & ~std::size_t{7};
    if (step >= records.size() - offset) break;
    offset += step;
  }
  return std::nullopt;
}

std::optional<std::vector<char>> readGrowingList(const std::function<int(char*, std::size_t*)>& call) {
  // The first reading and the two asked again after the list outgrew its buffer.
  constexpr int readings = 3;
  for (int reading = 0; reading < readings; ++reading) {
    std::size_t size = 0;
    if (call(nullptr, &size) != 0) return std::nullopt;
    std::vector<char> list(size + size / 8);  // room for sockets opened meanwhile
    size = list.size();
    if (call(list.data(), &size) == 0) {
      list.resize(size);
      return list;
    }
    if (errno != ENOMEM) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kestrow::sys
