// The socket calls against a real loopback connection: whether the peer counts as gone in each
// state a client can leave its side in. Every build gives the same answers, whichever way it asks.
#include "core/os/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string_view>

namespace kestrow {
namespace {

// A connected pair over 127.0.0.1: the server's end as accepted, and the client's.
struct Connected {
  sys::Fd server;
  sys::Fd client;
};

Connected connectPair() {
  auto listening = sys::listenTcp("127.0.0.1", 0);
  EXPECT_TRUE(listening) << listening.error().text();
  sys::Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listening->port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto server = sys::accept(listening->socket.get());
  EXPECT_TRUE(server) << server.error().text();
  return {std::move(*server), std::move(client)};
}

// Two questions about the client: whether it has closed its side (peerClosed), and whether a
// reply can still reach it (peerUnreachable). A half-closed client may still read; one that closed
// without a reset cannot be told from it until this side sends, and then its reset is seen.
TEST(SocketTest, PeerClosedAndPeerUnreachableInEveryStateAClientLeaves) {
  struct Case {
    const char* state;
    void (*leave)(sys::Fd& client);
    bool closed;
    bool unreachable;
    bool serverSends = false;  // the server sends a few bytes after the client did what it did
  };
  auto reset = [](sys::Fd& client) {
    linger abort{1, 0};  // closing with a zero linger time sends a reset
    ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    client = sys::Fd();
  };
  const Case cases[] = {
      {"idle", [](sys::Fd&) {}, false, false},
      {"pipelined bytes",
       [](sys::Fd& client) { ASSERT_EQ(::send(client.get(), "GET / HTTP/1.1\r\n", 16, 0), 16); }, false, false},
      {"half-closed", [](sys::Fd& client) { ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0); }, true, false},
      {"half-closed, then sent to", [](sys::Fd& client) { ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0); }, true,
       false, true},
      {"closed", [](sys::Fd& client) { client = sys::Fd(); }, true, false},
      {"closed, then sent to", [](sys::Fd& client) { client = sys::Fd(); }, true, true, true},
      {"reset", reset, true, true},
  };
  for (const auto& c : cases) {
    const std::string_view state = c.state;
    Connected pair = connectPair();
    c.leave(pair.client);
    // Let what the client did reach the server's end before asking.
    if (c.closed || state == "pipelined bytes") {
      auto ready = sys::waitReadable(pair.server.get(), 5000);
      ASSERT_TRUE(ready && *ready) << state;
    }
    if (c.serverSends) {
      ASSERT_TRUE(sys::sendAll(pair.server.get(), "HTTP/1.1 200 OK\r\n")) << state;
      // A reset, where one comes, comes back within moments on the loopback.
      for (int i = 0; i < 100 && c.unreachable && !sys::peerUnreachable(pair.server.get()); ++i) ::usleep(10'000);
    }
    EXPECT_EQ(sys::peerClosed(pair.server.get()), c.closed) << state;
    EXPECT_EQ(sys::peerUnreachable(pair.server.get()), c.unreachable) << state;
    // Asking does not consume what the client sent.
    if (state == "pipelined bytes") {
      char buffer[64];
      auto n = sys::receive(pair.server.get(), buffer, sizeof buffer);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 16u);
    }
  }
}

}  // namespace
}  // namespace kestrow
