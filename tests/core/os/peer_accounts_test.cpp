// Whose a connection's client is: the look-up against real loopback connections in the states an
// attacker can leave them in, and the text tables that serve where the socket-diagnostics interface
// is missing, read from literal lines and from the system's own tables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "core/os/posix/internal.h"
#include "core/os/proc_net_tcp.h"
#include "core/os/socket.h"

namespace kestrow {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

struct Accepted {
  sys::Fd server;
  sys::Fd client;
  sockaddr_in clientAddress{};  // as the server sees it
};

// A client connected to a fresh listener on 127.0.0.1, from an IPv4 socket or from an IPv6 one
// through the IPv4-mapped address.
Accepted connectFrom(int family) {
  auto listening = sys::listenTcp("127.0.0.1", 0);
  EXPECT_TRUE(listening) << listening.error().text();
  Accepted pair;
  pair.client = sys::Fd(::socket(family, SOCK_STREAM, 0));
  if (family == AF_INET) {
    sockaddr_in to = loopback(listening->port);
    EXPECT_EQ(::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  } else {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(listening->port);
    EXPECT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
    EXPECT_EQ(::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  auto server = sys::accept(listening->socket.get());
  EXPECT_TRUE(server) << server.error().text();
  pair.server = std::move(*server);
  socklen_t size = sizeof pair.clientAddress;
  ::getpeername(pair.server.get(), reinterpret_cast<sockaddr*>(&pair.clientAddress), &size);
  return pair;
}

TEST(PeerAccountsTest, OwnClientsAreKnownAndAClosedClientIsNoOnes) {
  sys::PeerAccounts peers;
  auto fromIpv4 = connectFrom(AF_INET);
  EXPECT_EQ(peers.of(fromIpv4.server.get()), sys::PeerAccount::own);
  auto fromIpv6 = connectFrom(AF_INET6);
  EXPECT_EQ(peers.of(fromIpv6.server.get()), sys::PeerAccount::own);

  // Closed before the look-up: the kernel keeps the socket's record for a while, with owner 0 and
  // no inode; owner 0 must not pass for the administrator.
  for (int family : {AF_INET, AF_INET6}) {
    auto closed = connectFrom(family);
    closed.client = sys::Fd();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(peers.of(closed.server.get()), sys::PeerAccount::unknown) << "family " << family;
  }
  // Half-closed: the client still holds its socket and can read the reply.
  auto halfClosed = connectFrom(AF_INET);
  ::shutdown(halfClosed.client.get(), SHUT_WR);
  EXPECT_EQ(peers.of(halfClosed.server.get()), sys::PeerAccount::own);
}

TEST(PeerAccountsTest, AConnectionThatDoesNotExistIsNoOnesThoughAListenerHoldsItsClientPort) {
  // The exact look-up of a pair the kernel has no socket for is answered with the listener that a
  // packet to the client's end would reach: the test's own, with a live inode.
  auto listening = sys::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening);
  auto table = sys::detail::openSocketTable();
  EXPECT_EQ(sys::detail::socketOwner(*table, loopback(listening->port), loopback(47600)), std::nullopt);
}

TEST(PeerAccountsTest, FindsTheListenerOfAPort) {
  auto listening = sys::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listening);
  sys::PeerAccounts peers;
  EXPECT_EQ(peers.listenerOwner("127.0.0.1", listening->port), ::getuid());
  listening->socket = sys::Fd();
  EXPECT_EQ(peers.listenerOwner("127.0.0.1", listening->port), std::nullopt);
}

// Lines as the kernel writes them on a little-endian processor (the addresses' words are printed
// in host order).
TEST(TcpTableTest, ReadsTheOwnerOfTheExactPairFromALiveSocketsLine) {
  const std::string ipv4Table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:B9B0 00000000:0000 0A 00000000:00000000 00:00000000 00000000   501        0 4242 1 0 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:B9B0 01 00000000:00000000 00:00000000 00000000  2000        0 660350 1 0\n"
      "   2: 0100007F:D432 0100007F:B9B0 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
      "   3: 0100007F:D433\n"
      "   4: 0100007F:D435 0100007F:B9B0 01 00000000:00000000 00:00000000 00000000     0        0 660351 1 0\n"
      "garbage\n";
  const std::string ipv6Table =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:D434 0000000000000000FFFF00000100007F:B9B0 01 00000000:00000000 "
      "00:00000000 00000000  2001        0 77 1 0\n";
  struct Case {
    const char* what;
    const std::string& table;
    sys::detail::TcpTable kind;
    std::uint16_t clientPort;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"a live client", ipv4Table, sys::detail::TcpTable::ipv4, 0xD431, 2000},
      {"the administrator's live client", ipv4Table, sys::detail::TcpTable::ipv4, 0xD435, 0},
      {"a socket closed by its program (inode 0)", ipv4Table, sys::detail::TcpTable::ipv4, 0xD432, std::nullopt},
      {"a cut-off line", ipv4Table, sys::detail::TcpTable::ipv4, 0xD433, std::nullopt},
      {"no such pair", ipv4Table, sys::detail::TcpTable::ipv4, 0xD499, std::nullopt},
      {"an IPv6 client through the mapped address", ipv6Table, sys::detail::TcpTable::ipv6, 0xD434, 2001},
      {"an IPv4 pair looked for in the IPv6 table", ipv4Table, sys::detail::TcpTable::ipv6, 0xD431, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::detail::ownerInTcpTable(c.table, c.kind, loopback(c.clientPort), loopback(0xB9B0)), c.owner)
        << c.what;
  }
}

TEST(TcpTableTest, FindsRealClientsInTheSystemsOwnTables) {
  if (!std::ifstream("/proc/net/tcp6")) GTEST_SKIP() << "this system has no text tables of sockets";
  auto readTable = [](const char* path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  struct Case {
    int family;
    const char* table;
    sys::detail::TcpTable kind;
  };
  for (const Case& c : {Case{AF_INET, "/proc/net/tcp", sys::detail::TcpTable::ipv4},
                        Case{AF_INET6, "/proc/net/tcp6", sys::detail::TcpTable::ipv6}}) {
    auto pair = connectFrom(c.family);
    sockaddr_in server{};
    socklen_t size = sizeof server;
    ::getsockname(pair.server.get(), reinterpret_cast<sockaddr*>(&server), &size);
    EXPECT_EQ(sys::detail::ownerInTcpTable(readTable(c.table), c.kind, pair.clientAddress, server), ::getuid())
        << c.table;
  }
}

}  // namespace
}  // namespace kestrow
