// The socket calls as every POSIX system has them (the macOS build, and the portable build on
// Linux): accept then FD_CLOEXEC and a peek for a peer that has gone. Files sent through a buffer
// are in send_file_portable.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/os/posix/internal.h"
#include "core/os/socket.h"

namespace kestrow::sys {

using detail::retry;

namespace {

// Sends without raising SIGPIPE where the system has the flag; elsewhere (macOS) accepted sockets
// carry SO_NOSIGPIPE instead.
#ifdef MSG_NOSIGNAL
constexpr int noSignal = MSG_NOSIGNAL;
#else
constexpr int noSignal = 0;
#endif

// Marks `fd` close-on-exec; a descriptor that cannot be marked is closed and the failure returned.
std::expected<Fd, Error> closeOnExec(int fd, std::string_view op) {
  Fd owned(fd);
  if (retry([&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); }) != 0) return std::unexpected(sysError(op, "tcp", errno));
  return owned;
}

}  // namespace

namespace detail {

std::expected<Fd, Error> streamSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(sysError("socket", "tcp", errno));
  return closeOnExec(fd, "socket");
}

}  // namespace detail

std::expected<Fd, Error> accept(int listenFd) {
  int client = retry([&] { return ::accept(listenFd, nullptr, nullptr); });
  if (client < 0) return std::unexpected(sysError("accept", "tcp", errno));
  auto owned = closeOnExec(client, "accept");
  if (owned) detail::configureAccepted(owned->get());
  return owned;
}

std::expected<void, Error> sendAll(int socketFd, std::string_view first, std::string_view second, bool) {
  return detail::sendAllWithFlags(socketFd, first, second, noSignal);
}

bool peerClosed(int socketFd) {
  pollfd probe{socketFd, POLLIN | POLLHUP, 0};
  if (retry([&] { return ::poll(&probe, 1, 0); }) <= 0) return false;
  if (probe.revents & (POLLHUP | POLLERR)) return true;
  if (!(probe.revents & POLLIN)) return false;
  // Readable: either bytes are waiting (the peer is there) or the stream has ended.
  char byte;
  ssize_t n = retry([&] { return ::recv(socketFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n > 0) return false;
  if (n == 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK;
}

}  // namespace kestrow::sys
