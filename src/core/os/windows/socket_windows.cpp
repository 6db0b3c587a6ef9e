// The socket calls on Windows, through Winsock: sockets made uninheritable (the analogue of
// close-on-exec), the port held exclusively, sends gathered from two buffers, files sent through a
// buffer, and a zero-time poll with a peek for a peer that has gone. Winsock raises no signal on
// a send to a closed connection, and a blocking call is never interrupted to be retried.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/os/socket.h"
#include "core/os/windows/win32_error.h"
#include "core/os/windows/winsock.h"

namespace kestrow::sys {

using detail::descriptorOf;
using detail::socketOf;

bool detail::startWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

namespace {

// "op where: reason" for the Winsock error `error`.
Error socketError(std::string_view op, std::string_view where, int error) {
  return detail::win32Error(op, where, static_cast<std::uint32_t>(error));
}

// The most bytes one Winsock call is handed: its lengths are 32-bit.
constexpr std::size_t largestStep = std::size_t{1} << 30;

// Keeps a socket from being inherited by a program the agent starts.
void keepFromChildren(SOCKET socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// A TCP socket over IPv4 that no child inherits, owned by the Fd.
std::expected<Fd, Error> streamSocket(std::string_view op, std::string_view where) {
  if (!detail::startWinsock()) return std::unexpected(socketError(op, where, WSANOTINITIALISED));
  // Overlapped, as socket() makes them; blocking calls work on such a socket as on any other.
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::unexpected(socketError(op, where, ::WSAGetLastError()));
  return Fd(descriptorOf(socket));
}

}  // namespace

std::expected<ListeningSocket, Error> listenTcp(std::string_view address, std::uint16_t port) {
  std::string where = std::string(address) + ":" + std::to_string(port);
  auto socketFd = streamSocket("listen tcp", where);
  if (!socketFd) return std::unexpected(socketFd.error());
  const SOCKET socket = socketOf(socketFd->get());
  // Windows lets a second socket with SO_REUSEADDR take a bound port over; SO_EXCLUSIVEADDRUSE
  // refuses that to every other program. A port whose last connections wait out TIME_WAIT is bound
  // again without an option, as SO_REUSEADDR allows on the POSIX systems.
  BOOL exclusive = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(sysError("listen tcp", where, ErrorKind::invalid));
  }
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    return std::unexpected(socketError("listen tcp", where, ::WSAGetLastError()));
  }
  int length = sizeof addr;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &length);
  return ListeningSocket{std::move(*socketFd), ::ntohs(addr.sin_port)};
}

std::expected<Fd, Error> accept(int listenFd) {
  SOCKET client = ::accept(socketOf(listenFd), nullptr, nullptr);
  if (client == INVALID_SOCKET) return std::unexpected(socketError("accept", "tcp", ::WSAGetLastError()));
  Fd owned(descriptorOf(client));
  keepFromChildren(client);
  BOOL noDelay = TRUE;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return owned;
}

std::expected<bool, Error> waitReadable(int socketFd, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socketOf(socketFd), &readable);
  timeval limit{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  int ready = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
  if (ready == SOCKET_ERROR) return std::unexpected(socketError("read", "socket", ::WSAGetLastError()));
  return ready > 0;
}

std::expected<std::size_t, Error> receive(int socketFd, char* buffer, std::size_t size) {
  int n = ::recv(socketOf(socketFd), buffer, static_cast<int>(std::min(size, largestStep)), 0);
  if (n == SOCKET_ERROR) return std::unexpected(socketError("read", "socket", ::WSAGetLastError()));
  return static_cast<std::size_t>(n);
}

std::expected<void, Error> sendAll(int socketFd, std::string_view first, std::string_view second, bool) {
  std::string_view parts[2] = {first, second};
  std::size_t next = first.empty() ? 1 : 0;
  while (next < 2 && !parts[next].empty()) {
    WSABUF buffers[2];
    DWORD count = 0;
    for (std::size_t part = next; part < 2 && !parts[part].empty(); ++part) {
      buffers[count].len = static_cast<ULONG>(std::min(parts[part].size(), largestStep));
      buffers[count].buf = const_cast<char*>(parts[part].data());
      ++count;
    }
    DWORD sent = 0;
    if (::WSASend(socketOf(socketFd), buffers, count, &sent, 0, nullptr, nullptr) != 0) {
      return std::unexpected(socketError("write", "socket", ::WSAGetLastError()));
    }
    std::size_t left = sent;
    while (next < 2 && left >= parts[next].size()) {
      left -= parts[next].size();
      ++next;
    }
    if (next < 2) parts[next].remove_prefix(left);
  }
  return {};
}

void shutdownWrite(int socketFd) { ::shutdown(socketOf(socketFd), SD_SEND); }

namespace {

// What the connection shows without waiting.
enum class PeerState { present, ended, failed };

PeerState peerState(int socketFd) {
  const SOCKET socket = socketOf(socketFd);
  // WSAPoll reports a peer's end of sending (and a close) as a hang-up, a reset as an error beside
  // it; select would show both only as readable, and Wine's recv reads a reset as an end.
  WSAPOLLFD probe{socket, POLLRDNORM, 0};
  if (::WSAPoll(&probe, 1, 0) <= 0) return PeerState::present;
  if (probe.revents & POLLERR) return PeerState::failed;
  int pending = 0;
  int length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) == 0 && pending != 0) {
    return PeerState::failed;
  }
  if (probe.revents & POLLHUP) return PeerState::ended;
  if (!(probe.revents & POLLRDNORM)) return PeerState::present;
  // Readable: bytes are waiting (the peer is there), the stream has ended, or it was reset.
  char byte;
  int n = ::recv(socket, &byte, 1, MSG_PEEK);
  if (n > 0) return PeerState::present;
  if (n == 0) return PeerState::ended;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? PeerState::present : PeerState::failed;
}

}  // namespace

bool peerClosed(int socketFd) { return peerState(socketFd) != PeerState::present; }

bool peerUnreachable(int socketFd) { return peerState(socketFd) == PeerState::failed; }

}  // namespace kestrow::sys
