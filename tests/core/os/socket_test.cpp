// The socket calls against a real loopback connection: whether the peer counts as gone in each
// state a client can leave its side in. Every build gives the same answers, whichever way it asks.
#include "core/os/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(SocketTest, PeerClosedTellsAClientThatLeftFromOneThatWaitsOrSends) {
  struct Case {
    const char* state;
    void (*leave)(sys::Fd& client);
    bool gone;
  };
  const Case cases[] = {
      {"idle", [](sys::Fd&) {}, false},
      {"pipelined bytes",
       [](sys::Fd& client) { ASSERT_EQ(::send(client.get(), "GET / HTTP/1.1\r\n", 16, 0), 16); }, false},
      {"half-closed", [](sys::Fd& client) { ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0); }, true},
      {"reset",
       [](sys::Fd& client) {
         linger abort{1, 0};  // closing with a zero linger time sends a reset
         ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
         client = sys::Fd();
       },
       true},
  };
  for (const auto& [state, leave, gone] : cases) {
    Connected pair = connectPair();
    leave(pair.client);
    // Let what the client did reach the server's end before asking.
    if (gone || state == std::string_view("pipelined bytes")) {
      auto ready = sys::waitReadable(pair.server.get(), 5000);
      ASSERT_TRUE(ready && *ready) << state;
    }
    EXPECT_EQ(sys::peerClosed(pair.server.get()), gone) << state;
    // Asking does not consume what the client sent.
    if (state == std::string_view("pipelined bytes")) {
      char buffer[64];
      auto n = sys::receive(pair.server.get(), buffer, sizeof buffer);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 16u);
    }
  }
}

}  // namespace
}  // namespace kestrow
