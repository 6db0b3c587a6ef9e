#include "core/http_server.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/os/socket.h"

namespace kestrow::http {

namespace {

// Connection threads need little stack: handlers keep their data on the heap and walk without
// recursion.
constexpr std::size_t connectionStackBytes = 1 << 20;

struct ConnectionStart {
  int socketFd;
  const Handler* handler;
};

void* connectionThread(void* argument) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  // Looked up on the connection's own thread, so that a slow answer delays no other connection.
  sys::PeerAccount peer = sys::peerAccount(start->socketFd);
  if (peer == sys::PeerAccount::other) {
    sys::Fd closing(start->socketFd);
    return nullptr;
  }
  serveConnection(start->socketFd, *start->handler, peer == sys::PeerAccount::own);
  return nullptr;
}

// True for accept failures that say nothing about the listener itself.
bool isTemporaryAcceptFailure(int code) {
  switch (code) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::expected<Listener, Error> listenOn(std::string_view address, std::uint16_t port) {
  auto listening = sys::listenTcp(address, port);
  if (!listening) return std::unexpected(listening.error());
  return Listener{std::move(listening->socket)};
}

Error serve(Listener& listener, Handler handler) {
  // The handler lives as long as the process: connection threads are never joined.
  const Handler* shared = new Handler(std::move(handler));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, connectionStackBytes);
  using namespace std::chrono_literals;
  constexpr auto firstPause = 5ms;
  constexpr auto longestPause = 1000ms;
  auto pause = firstPause;
  for (;;) {
    auto accepted = sys::accept(listener.socket.get());
    if (!accepted) {
      int code = accepted.error().code;
      if (!isTemporaryAcceptFailure(code)) {
        pthread_attr_destroy(&attributes);
        return sysError("accept tcp", "127.0.0.1", code);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
      continue;
    }
    pause = firstPause;
    pthread_t thread;
    auto* start = new (std::nothrow) ConnectionStart{accepted->get(), shared};
    if (start != nullptr && pthread_create(&thread, &attributes, connectionThread, start) == 0) {
      accepted->release();  // the connection's thread owns the socket now
    } else {
      delete start;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
    }
  }
}

}  // namespace kestrow::http
