// The socket calls with a Linux fast path: accept4 with close-on-exec, MSG_MORE and POLLRDHUP for
// a peer that has gone. Files sent by the kernel are in send_file_linux.cpp.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

bool peerClosed(int socketFd) {
  pollfd probe{socketFd, POLLRDHUP, 0};
  if (retry([&] { return ::poll(&probe, 1, 0); }) <= 0) return false;
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace kestrow::sys
