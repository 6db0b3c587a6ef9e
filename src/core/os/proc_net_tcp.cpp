#include "core/os/proc_net_tcp.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrow::sys::detail {

namespace {

// An address as the table writes it: each 32-bit word of the address as stored, in upper-case
// hexadecimal of its value in host order, then ":" and the port, host order, as four digits.
std::string_view formatAddress(char (&out)[48], TcpTable kind, const sockaddr_in& address) {
  int length = 0;
  if (kind == TcpTable::ipv4) {
    length = std::snprintf(out, sizeof out, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  } else {
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::uint32_t words[4];
    static_assert(sizeof words == sizeof mapped.s6_addr);
    std::memcpy(&mapped.s6_addr[12], &address.sin_addr.s_addr, 4);
    std::memcpy(words, mapped.s6_addr, sizeof words);
    length = std::snprintf(out, sizeof out, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                           ntohs(address.sin_port));
  }
  return std::string_view(out, static_cast<std::size_t>(length));
}

// Splits off the next field of `line`, fields being separated by runs of spaces.
std::string_view nextField(std::string_view& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  std::size_t end = line.find(' ', start);
  std::string_view field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return field;
}

template <typename Number>
std::optional<Number> decimal(std::string_view field) {
  Number value{};
  auto [end, failure] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (failure != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uid_t> ownerInTcpTable(std::string_view table, TcpTable kind, const sockaddr_in& local,
                                     const sockaddr_in& remote) {
  char localText[48];
  char remoteText[48];
  std::string_view wantedLocal = formatAddress(localText, kind, local);
  std::string_view wantedRemote = formatAddress(remoteText, kind, remote);
  // Each line: "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...".
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    std::string_view fields[10];
    for (auto& field : fields) field = nextField(line);
    if (fields[1] != wantedLocal || fields[2] != wantedRemote) continue;
    auto uid = decimal<unsigned long>(fields[7]);
    auto inode = decimal<unsigned long long>(fields[9]);
    if (!uid || !inode || *inode == 0) return std::nullopt;
    return static_cast<uid_t>(*uid);
  }
  return std::nullopt;
}

}  // namespace kestrow::sys::detail
