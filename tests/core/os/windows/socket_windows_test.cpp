// The Windows socket calls against a real loopback connection (under Wine in CI): the states a client
// can leave its side in, as the POSIX socket test asks them, the sends gathered from two buffers, a
// held port's failure text, and the peer check of the build under test.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/os/socket.h"

namespace kestrow {
namespace {

// A client socket of the test's own, connected to `port` on 127.0.0.1; owned by an Fd, as the
// layer's are.
sys::Fd connectClient(std::uint16_t port) {
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(client, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << ::WSAGetLastError();
  return sys::Fd(static_cast<int>(static_cast<std::intptr_t>(client)));
}

SOCKET socketOf(const sys::Fd& fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd.get())); }

struct Connected {
  sys::Fd server;
  sys::Fd client;
};

// The listener starts Winsock, so it comes first.
Connected connectPair() {
  auto listening = sys::listenTcp("127.0.0.1", 0);
  EXPECT_TRUE(listening) << listening.error().text();
  sys::Fd client = connectClient(listening->port);
  auto server = sys::accept(listening->socket.get());
  EXPECT_TRUE(server) << server.error().text();
  return {std::move(*server), std::move(client)};
}

// Reads from the test's client until `size` bytes have come or the connection ends.
std::string receiveAtClient(const sys::Fd& client, std::size_t size) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < size) {
    int n = ::recv(socketOf(client), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

TEST(SocketWindowsTest, PeerClosedAndPeerUnreachableInEveryStateAClientLeaves) {
  struct Case {
    const char* state;
    void (*leave)(sys::Fd& client);
    bool closed;
    bool unreachable;
    bool serverSends = false;
  };
  auto reset = [](sys::Fd& client) {
    linger abort{1, 0};  // closing with a zero linger time sends a reset
    ASSERT_EQ(::setsockopt(socketOf(client), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort), 0);
    client = sys::Fd();
  };
  const Case cases[] = {
      {"idle", [](sys::Fd&) {}, false, false},
      {"pipelined bytes", [](sys::Fd& client) { ASSERT_EQ(::send(socketOf(client), "GET / HTTP/1.1\r\n", 16, 0), 16); },
       false, false},
      {"half-closed", [](sys::Fd& client) { ASSERT_EQ(::shutdown(socketOf(client), SD_SEND), 0); }, true, false},
      {"half-closed, then sent to", [](sys::Fd& client) { ASSERT_EQ(::shutdown(socketOf(client), SD_SEND), 0); }, true,
       false, true},
      {"closed", [](sys::Fd& client) { client = sys::Fd(); }, true, false},
      {"closed, then sent to", [](sys::Fd& client) { client = sys::Fd(); }, true, true, true},
      {"reset", reset, true, true},
  };
  for (const auto& c : cases) {
    const std::string_view state = c.state;
    Connected pair = connectPair();
    c.leave(pair.client);
    if (c.closed || state == "pipelined bytes") {
      auto ready = sys::waitReadable(pair.server.get(), 5000);
      ASSERT_TRUE(ready && *ready) << state;
    }
    if (c.serverSends) {
      ASSERT_TRUE(sys::sendAll(pair.server.get(), "HTTP/1.1 200 OK\r\n")) << state;
      // A reset, where one comes, comes back within moments on the loopback.
      for (int i = 0; i < 100 && c.unreachable && !sys::peerUnreachable(pair.server.get()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_EQ(sys::peerClosed(pair.server.get()), c.closed) << state;
    EXPECT_EQ(sys::peerUnreachable(pair.server.get()), c.unreachable) << state;
    if (state == "pipelined bytes") {
      char buffer[64];
      auto n = sys::receive(pair.server.get(), buffer, sizeof buffer);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 16u) << "asking consumed what the client sent";
    }
  }
}

// Both buffers arrive whole and in order, the second larger than a socket's send buffer, so that
// the sends are partial and go on where they stopped; then the end of sending reads as an end.
TEST(SocketWindowsTest, SendAllDeliversBothPartsThenShutdownEndsTheStream) {
  Connected pair = connectPair();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n";
  std::string body(3'000'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = receiveAtClient(pair.client, head.size() + body.size() + 1); });
  auto sent = sys::sendAll(pair.server.get(), head, body);
  sys::shutdownWrite(pair.server.get());
  reader.join();
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_TRUE(received == head + body) << received.size();
}

// Nothing to read within the time given is a plain "no"; bytes that arrive are a "yes".
TEST(SocketWindowsTest, WaitReadableTimesOutThenSeesBytes) {
  Connected pair = connectPair();
  auto idle = sys::waitReadable(pair.server.get(), 50);
  ASSERT_TRUE(idle) << idle.error().text();
  EXPECT_FALSE(*idle);
  ASSERT_EQ(::send(socketOf(pair.client), "x", 1, 0), 1);
  auto ready = sys::waitReadable(pair.server.get(), 5000);
  ASSERT_TRUE(ready) << ready.error().text();
  EXPECT_TRUE(*ready);
}

// A port another socket holds fails as on Linux, with the kind the start-up waits on.
TEST(SocketWindowsTest, AHeldPortFailsAsAddressInUse) {
  auto first = sys::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error().text();
  auto second = sys::listenTcp("127.0.0.1", first->port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::addressInUse);
  EXPECT_EQ(second.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(first->port) + ": address already in use");
  auto badAddress = sys::listenTcp("127.0.0.256", 0);
  ASSERT_FALSE(badAddress);
  EXPECT_EQ(badAddress.error().kind, ErrorKind::invalid);
}

// A socket the agent's start would hand to a program it starts is not inheritable.
TEST(SocketWindowsTest, SocketsAreNotInherited) {
  Connected pair = connectPair();
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socketOf(pair.server)), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// The test build takes a loopback client as the agent's own and says so; the shipped build, under
// Wine, whose TCP table names no process, can tell nobody's account and says nothing.
TEST(SocketWindowsTest, ThePeerCheckOfThisBuild) {
  Connected pair = connectPair();
  sys::PeerAccounts peers;
#ifdef KESTROW_WINE_TESTING
  EXPECT_EQ(peers.of(pair.server.get()), sys::PeerAccount::own);
  EXPECT_EQ(sys::peerCheckWarning(), "warning: test build: every local peer is taken as this account's\n");
#else
  EXPECT_NE(peers.of(pair.server.get()), sys::PeerAccount::other);
  EXPECT_EQ(sys::peerCheckWarning(), "");
#endif
  // Not a socket at all: unknown, never own.
  EXPECT_EQ(peers.of(-1), sys::PeerAccount::unknown);
}

}  // namespace
}  // namespace kestrow
