// The owner lookup in the record that Linux's socket-diagnostics interface answers with, fed records
// laid out by the test's own copy of the kernel's declaration: the owner counts only when the record
// is the socket asked for, and a listener's record answering for a connection that does not exist,
// another pair's record or a closed socket's names nobody.
#include "core/os/sock_diag_record.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/ipv4_ends.h"

namespace kestrow {
namespace {

// struct inet_diag_msg as linux/inet_diag.h declares it (fixed-width fields, network order where
// the kernel writes it so).
struct KernelInetDiagSockid {
  std::uint16_t idiag_sport;
  std::uint16_t idiag_dport;
  std::uint32_t idiag_src[4];
  std::uint32_t idiag_dst[4];
  std::uint32_t idiag_if;
  std::uint32_t idiag_cookie[2];
};
struct KernelInetDiagMsg {
  std::uint8_t idiag_family;
  std::uint8_t idiag_state;
  std::uint8_t idiag_timer;
  std::uint8_t idiag_retrans;
  KernelInetDiagSockid id;
  std::uint32_t idiag_expires;
  std::uint32_t idiag_rqueue;
  std::uint32_t idiag_wqueue;
  std::uint32_t idiag_uid;
  std::uint32_t idiag_inode;
};
static_assert(sizeof(KernelInetDiagMsg) == 72);
static_assert(offsetof(KernelInetDiagMsg, id) == 4);
static_assert(offsetof(KernelInetDiagMsg, idiag_uid) == 64);
static_assert(offsetof(KernelInetDiagMsg, idiag_inode) == 68);

// Linux's numbers: AF_INET, AF_INET6; TCP_ESTABLISHED, TCP_CLOSE_WAIT, TCP_LISTEN.
constexpr std::uint8_t inet = 2;
constexpr std::uint8_t inet6 = 10;
constexpr std::uint8_t established = 1;
constexpr std::uint8_t closeWait = 8;
constexpr std::uint8_t listening = 10;

using testing::agent;
using testing::browser;
using testing::endPoint;

const sockaddr_in anyEnd = endPoint("0.0.0.0", 0);

// The 16-byte address field for `end`: IPv4 in the first word, or for an IPv6 socket the
// IPv4-mapped address (`mapped`) or the unspecified one.
void setAddress(std::uint32_t (&field)[4], std::uint8_t family, const sockaddr_in& end, bool mapped = true) {
  std::memset(field, 0, sizeof field);
  if (family == inet) {
    field[0] = end.sin_addr.s_addr;
  } else if (mapped) {
    field[2] = htonl(0x0000ffff);
    field[3] = end.sin_addr.s_addr;
  }
}

struct Record {
  std::uint8_t family = inet;
  std::uint8_t state = established;
  sockaddr_in source = browser;
  sockaddr_in destination = agent;
  std::uint32_t uid = 1000;
  std::uint32_t inode = 660350;
  bool mapped = true;  // for IPv6: the IPv4-mapped addresses, else the unspecified ones
};

std::vector<char> bytesOf(const Record& r) {
  KernelInetDiagMsg message{};
  message.idiag_family = r.family;
  message.idiag_state = r.state;
  message.id.idiag_sport = r.source.sin_port;
  message.id.idiag_dport = r.destination.sin_port;
  setAddress(message.id.idiag_src, r.family, r.source, r.mapped);
  setAddress(message.id.idiag_dst, r.family, r.destination, r.mapped);
  message.id.idiag_cookie[0] = 0x1234;
  message.idiag_uid = r.uid;
  message.idiag_inode = r.inode;
  std::vector<char> bytes(sizeof message);
  std::memcpy(bytes.data(), &message, sizeof message);
  return bytes;
}

TEST(SockDiagRecordTest, TheOwnerCountsOnlyWhenTheRecordIsTheSocketAskedFor) {
  const sockaddr_in otherBrowser = endPoint("127.0.0.1", 50124);
  const sockaddr_in otherAddress = endPoint("127.0.0.2", 50123);
  struct Case {
    const char* name;
    Record record;
    sockaddr_in local, remote;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"the client's live socket", {}, browser, agent, 1000},
      {"the administrator's live socket", {.uid = 0}, browser, agent, 0},
      {"a half-closed client", {.state = closeWait}, browser, agent, 1000},
      {"an IPv6 client through the mapped addresses", {.family = inet6}, browser, agent, 1000},
      {"a listener on the client's port, for a connection that does not exist",
       {.state = listening, .destination = anyEnd}, browser, agent, std::nullopt},
      {"a listener's state with the pair's own ends", {.state = listening}, browser, agent, std::nullopt},
      {"another client port", {.source = otherBrowser}, browser, agent, std::nullopt},
      {"another client address", {.source = otherAddress}, browser, agent, std::nullopt},
      {"another server port", {.destination = otherBrowser}, browser, agent, std::nullopt},
      {"another server address", {.destination = otherAddress}, browser, agent, std::nullopt},
      {"the ends swapped", {.source = agent, .destination = browser}, browser, agent, std::nullopt},
      {"a closed socket (owner 0, no inode)", {.uid = 0, .inode = 0}, browser, agent, std::nullopt},
      {"an IPv6 socket with unspecified addresses", {.family = inet6, .mapped = false}, browser, agent,
       std::nullopt},
      {"another family", {.family = 1}, browser, agent, std::nullopt},
      {"the listener asked for", {.state = listening, .source = agent, .destination = anyEnd}, agent, anyEnd,
       1000},
      {"the administrator's listener", {.state = listening, .source = agent, .destination = anyEnd, .uid = 0},
       agent, anyEnd, 0},
      {"a connection answering for a listener", {.source = agent, .destination = anyEnd}, agent, anyEnd,
       std::nullopt},
      {"a listener on every address answering for one address",
       {.state = listening, .source = endPoint("0.0.0.0", 47600), .destination = anyEnd}, agent, anyEnd,
       std::nullopt},
      {"a listener on every address, asked for so",
       {.state = listening, .source = endPoint("0.0.0.0", 47600), .destination = anyEnd},
       endPoint("0.0.0.0", 47600), anyEnd, 1000},
      {"an IPv6 listener on every address, asked for as 0.0.0.0",
       {.family = inet6, .state = listening, .source = endPoint("0.0.0.0", 47600), .destination = anyEnd,
        .mapped = false},
       endPoint("0.0.0.0", 47600), anyEnd, 1000},
      {"an IPv6 listener on every address answering for one address",
       {.family = inet6, .state = listening, .source = endPoint("0.0.0.0", 47600), .destination = anyEnd,
        .mapped = false},
       agent, anyEnd, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::detail::ownerInDiagRecord(bytesOf(c.record), c.local, c.remote), c.owner) << c.name;
  }
}

TEST(SockDiagRecordTest, ARecordTooShortToHoldTheInodeNamesNobody) {
  const std::vector<char> whole = bytesOf({});
  ASSERT_EQ(sys::detail::ownerInDiagRecord(whole, browser, agent), 1000u);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(sys::detail::ownerInDiagRecord(cut, browser, agent), std::nullopt) << size;
  }
}

}  // namespace
}  // namespace kestrow
