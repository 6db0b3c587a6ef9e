// The socket calls that are the same on every POSIX system.
#include "core/os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/posix/internal.h"

namespace kestrow::sys {

using detail::retry;

std::expected<ListeningSocket, Error> listenTcp(std::string_view address, std::uint16_t port) {
  std::string where = std::string(address) + ":" + std::to_string(port);
  auto socketFd = detail::streamSocket();
  if (!socketFd) return std::unexpected(sysError("listen tcp", where, socketFd.error().code));
  int on = 1;
  ::setsockopt(socketFd->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(sysError("listen tcp", where, EINVAL));
  }
  if (::bind(socketFd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(sysError("listen tcp", where, errno));
  }
  if (::listen(socketFd->get(), SOMAXCONN) != 0) return std::unexpected(sysError("listen tcp", where, errno));
  socklen_t length = sizeof addr;
  ::getsockname(socketFd->get(), reinterpret_cast<sockaddr*>(&addr), &length);
  return ListeningSocket{std::move(*socketFd), ntohs(addr.sin_port)};
}

namespace {

// This process's own account and the administrator's count as the agent's own.
bool ownOrAdministrator(uid_t owner) { return owner == ::getuid() || owner == 0; }

}  // namespace

PeerAccounts::PeerAccounts() : table_(detail::openSocketTable()) {}

PeerAccount PeerAccounts::of(int socketFd) {
  sockaddr_in server{};
  sockaddr_in client{};
  socklen_t serverSize = sizeof server;
  socklen_t clientSize = sizeof client;
  if (::getsockname(socketFd, reinterpret_cast<sockaddr*>(&server), &serverSize) != 0 ||
      ::getpeername(socketFd, reinterpret_cast<sockaddr*>(&client), &clientSize) != 0 ||
      server.sin_family != AF_INET || client.sin_family != AF_INET) {
    return PeerAccount::unknown;
  }
  // The client's socket, seen from its own side: its own address is our peer, its peer us.
  auto owner = detail::socketOwner(*table_, client, server);
  if (!owner) return PeerAccount::unknown;
  return ownOrAdministrator(*owner) ? PeerAccount::own : PeerAccount::other;
}

std::optional<uid_t> PeerAccounts::listenerOwner(std::string_view address, std::uint16_t port) {
  // A listener is the socket whose own end is the address and whose other end is 0.0.0.0:0. One
  // bound to every address (0.0.0.0) holds the port too; the look-up by the address finds it where
  // the system matches listeners as it does incoming connections, and it is asked for directly
  // otherwise.
  sockaddr_in listening{};
  listening.sin_family = AF_INET;
  listening.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &listening.sin_addr) != 1) return std::nullopt;
  sockaddr_in anyone{};
  anyone.sin_family = AF_INET;
  auto owner = detail::socketOwner(*table_, listening, anyone);
  if (!owner && listening.sin_addr.s_addr != htonl(INADDR_ANY)) {
    listening.sin_addr.s_addr = htonl(INADDR_ANY);
    owner = detail::socketOwner(*table_, listening, anyone);
  }
  return owner;
}

std::optional<uid_t> otherAccountListeningOn(std::string_view address, std::uint16_t port) {
  auto owner = PeerAccounts().listenerOwner(address, port);
  if (!owner || ownOrAdministrator(*owner)) return std::nullopt;
  return owner;
}

std::string_view peerCheckWarning() { return {}; }

void shutdownWrite(int socketFd) { ::shutdown(socketFd, SHUT_WR); }

bool peerUnreachable(int socketFd) {
  // No event asked for: a hang-up and an error are reported whatever is asked. A peer's end of
  // sending alone raises neither, only readability (and, on Linux, POLLRDHUP).
  pollfd probe{socketFd, 0, 0};
  if (retry([&] { return ::poll(&probe, 1, 0); }) <= 0) return false;
  return (probe.revents & (POLLHUP | POLLERR)) != 0;
}

std::expected<bool, Error> waitReadable(int socketFd, int timeoutMs) {
  pollfd waitFor{socketFd, POLLIN, 0};
  int ready = retry([&] { return ::poll(&waitFor, 1, timeoutMs); });
  if (ready < 0) return std::unexpected(sysError("read", "socket", errno));
  return ready > 0;
}

std::expected<std::size_t, Error> receive(int socketFd, char* buffer, std::size_t size) {
  ssize_t n = retry([&] { return ::recv(socketFd, buffer, size, 0); });
  if (n < 0) return std::unexpected(sysError("read", "socket", errno));
  return static_cast<std::size_t>(n);
}

namespace detail {

void configureAccepted(int socketFd) {
  int noDelay = 1;
  ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  prepareAcceptedSocket(socketFd);
}

std::expected<void, Error> sendAllWithFlags(int socketFd, std::string_view first, std::string_view second,
                                            int flags) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  int count = second.empty() ? 1 : 2;
  iovec* next = parts;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    ssize_t n = retry([&] { return ::sendmsg(socketFd, &message, flags); });
    if (n < 0) return std::unexpected(sysError("write", "socket", errno));
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return {};
}

}  // namespace detail

}  // namespace kestrow::sys
