#include "core/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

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
  serveConnection(start->socketFd, *start->handler);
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
  std::string where = std::string(address) + ":" + std::to_string(port);
  sys::Fd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socketFd.valid()) return std::unexpected(sysError("listen tcp", where, errno));
  int on = 1;
  ::setsockopt(socketFd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(sysError("listen tcp", where, EINVAL));
  }
  if (::bind(socketFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(sysError("listen tcp", where, errno));
  }
  if (::listen(socketFd.get(), SOMAXCONN) != 0) return std::unexpected(sysError("listen tcp", where, errno));
  socklen_t length = sizeof addr;
  ::getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  return Listener{std::move(socketFd), ntohs(addr.sin_port)};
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
    int client = ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      int code = errno;
      if (code == EINTR) continue;
      if (!isTemporaryAcceptFailure(code)) {
        pthread_attr_destroy(&attributes);
        return sysError("accept tcp", "127.0.0.1", code);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
      continue;
    }
    pause = firstPause;
    int noDelay = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    pthread_t thread;
    auto* start = new (std::nothrow) ConnectionStart{client, shared};
    if (start == nullptr || pthread_create(&thread, &attributes, connectionThread, start) != 0) {
      delete start;
      ::close(client);
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPause));
    }
  }
}

}  // namespace kestrow::http
