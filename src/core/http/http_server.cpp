#include "core/http/http_server.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/base/thread_start.h"
#include "core/os/socket.h"

namespace kestrow::http {

namespace {

// Connection threads need little stack: handlers keep their data on the heap and walk without
// recursion.
constexpr std::size_t connectionStackBytes = 1 << 20;

struct ConnectionStart {
  sys::Fd socket;
  const Handler* handler;
  sys::PeerAccounts* peers;
};

// A connection's thread: the peer's account, then the requests.
void serveAccepted(ConnectionStart& start) {
  // Looked up on the connection's own thread, so that a slow answer delays no other connection.
  // A client whose account cannot be told may be another account's (one that closed its socket
  // before the look-up shows as no one's): it is closed unanswered like another account's.
  if (start.peers->of(start.socket.get()) != sys::PeerAccount::own) return;
  serveConnection(start.socket.release(), *start.handler);
}

// True for accept failures that say nothing about the listener itself.
bool isTemporaryAcceptFailure(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::notASocket:
    case ErrorKind::invalid:
    case ErrorKind::notSupported:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::expected<Listener, Error> listenOn(std::string_view address, std::uint16_t port) {
  auto listening = sys::listenTcp(address, port);
  if (!listening) return std::unexpected(listening.error());
  return Listener{std::move(listening->socket), std::string(address)};
}

Error serve(Listener& listener, Handler handler) {
  // The handler and the account look-up live as long as the process: connection threads are never
  // joined.
  const Handler* shared = new Handler(std::move(handler));
  auto* peers = new sys::PeerAccounts;
  using namespace std::chrono_literals;
  constexpr auto firstPause = 5ms;
  constexpr auto longestPause = 1000ms;
  auto pause = firstPause;
  for (;;) {
    auto accepted = sys::accept(listener.socket.get());
    if (!accepted) {
      if (!isTemporaryAcceptFailure(accepted.error().kind)) {
        return sysError("accept tcp", listener.address, accepted.error().code);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
      continue;
    }
    pause = firstPause;
    auto connection = [start = ConnectionStart{std::move(*accepted), shared, peers}]() mutable { serveAccepted(start); };
    // A connection beyond what threads allow is closed unanswered, with its start.
    if (startDetached("connection", std::move(connection), connectionStackBytes)) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
    }
  }
}

}  // namespace kestrow::http
