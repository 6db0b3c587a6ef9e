// The socket calls with a Linux fast path: accept4 with close-on-exec, MSG_MORE, files sent by
// the kernel under TCP_CORK, and POLLRDHUP for a peer that has gone.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/os/posix/internal.h"
#include "core/os/socket.h"

namespace kestrow::sys {

using detail::retry;

namespace detail {

std::expected<Fd, Error> streamSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sysError("socket", "tcp", errno));
  return Fd(fd);
}

}  // namespace detail

std::expected<Fd, Error> accept(int listenFd) {
  int client = retry([&] { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); });
  if (client < 0) return std::unexpected(sysError("accept", "tcp", errno));
  detail::configureAccepted(client);
  return Fd(client);
}

std::expected<void, Error> sendAll(int socketFd, std::string_view first, std::string_view second, bool more) {
  return detail::sendAllWithFlags(socketFd, first, second, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
}

std::expected<std::uint64_t, Error> sendFile(int socketFd, int fileFd, std::uint64_t count) {
  // Corked, the kernel sends only full segments while the file streams; uncorking pushes the rest.
  int cork = 1;
  ::setsockopt(socketFd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
  struct Uncork {
    int socket;
    ~Uncork() {
      int off = 0;
      ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
  } uncork{socketFd};
  std::uint64_t sent = 0;
  while (sent < count) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, 1 << 30));
    ssize_t n = retry([&] { return ::sendfile(socketFd, fileFd, nullptr, step); });
    if (n < 0) {
      if (sent == 0) return std::unexpected(sysError("write", "socket", errno));
      break;
    }
    if (n == 0) break;
    sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

bool peerClosed(int socketFd) {
  pollfd probe{socketFd, POLLRDHUP, 0};
  if (retry([&] { return ::poll(&probe, 1, 0); }) <= 0) return false;
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace kestrow::sys
