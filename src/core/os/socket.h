// The TCP calls of the server: listening, accepting, waiting for and receiving bytes, sending a
// buffer or a file, and telling whether the peer has gone. Each wrapper retries on EINTR; a send
// never raises SIGPIPE. Linux fast paths live in socket_linux.cpp, their twins in socket_portable.cpp;
// Windows has its own calls through Winsock in socket_windows.cpp and peer_owner_windows.cpp, where
// a descriptor holds the socket's handle value.
#pragma once

#include "core/os/identities.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/sys.h"

namespace kestrow::sys {

struct ListeningSocket {
  Fd socket;
  std::uint16_t port = 0;  // the bound port (useful when 0 was asked for)
};

// A listening TCP socket on `address` (IPv4 dotted form) and `port`; failures read
// "listen tcp address:port: reason".
std::expected<ListeningSocket, Error> listenTcp(std::string_view address, std::uint16_t port);

// The next connection on `listenFd`: close-on-exec, with TCP_NODELAY. The Error's code says whether
// the failure is the connection's or the listener's.
std::expected<Fd, Error> accept(int listenFd);

// Waits at most `timeoutMs` for `socketFd` to have bytes (or an end) to read: true when it has,
// false on time-out.
std::expected<bool, Error> waitReadable(int socketFd, int timeoutMs);

// Receives up to `size` bytes; 0 means the peer ended its side.
std::expected<std::size_t, Error> receive(int socketFd, char* buffer, std::size_t size);

// Sends every byte of `first` then `second`. With `more`, the system may hold back a partial
// segment because more follows at once (only where it can be told so).
std::expected<void, Error> sendAll(int socketFd, std::string_view first, std::string_view second = {},
                                   bool more = false);

// Sends up to `count` bytes of the file `fileFd` from its current offset, which moves past them.
// Returns the bytes sent, fewer when the file ended or the connection failed part-way; fails only
// when nothing could be sent.
std::expected<std::uint64_t, Error> sendFile(int socketFd, int fileFd, std::uint64_t count);

// Whose the client end of an accepted connection is: this process's own account (or the system's
// administrator), another account on this computer, or unknown when the system would not say or the
// client has already closed its socket.
enum class PeerAccount { own, other, unknown };

namespace detail {
struct SocketTable;
struct SocketTableDeleter {
  void operator()(SocketTable* table) const;
};
}  // namespace detail

// Looks up the accounts of connections' clients in the kernel's socket table. What a look-up needs
// (on Linux a socket-diagnostics link) is opened once, with the object, so that a look-up takes no
// new descriptor and still answers when the process has none left. Safe to share between threads.
class PeerAccounts {
 public:
  PeerAccounts();
  PeerAccount of(int socketFd);
  // The account of the program listening on `address` (IPv4 dotted form) and `port`, when the
  // system tells it.
  std::optional<AccountId> listenerOwner(std::string_view address, std::uint16_t port);

 private:
  std::unique_ptr<detail::SocketTable, detail::SocketTableDeleter> table_;
};

// The account whose program holds the listening TCP socket on `address` (IPv4 dotted form) and
// `port`, when it is another account than this process's own and the system's administrator;
// nothing when it is one of those or the system would not say.
std::optional<AccountId> otherAccountListeningOn(std::string_view address, std::uint16_t port);

// The line the agent prints on standard error at every start about its peer check: empty in every
// build but the Windows test build for Wine (KESTROW_WINE_TESTING), whose check takes every loopback
// peer as this account's, since Wine's TCP table names no process for any connection.
std::string_view peerCheckWarning();

// Ends this side's sending: what is already sent still arrives, and every later send fails.
void shutdownWrite(int socketFd);

// True once the peer has closed its side of the connection or reset it. Bytes it sent and that
// are not read yet do not count as gone.
bool peerClosed(int socketFd);

// True once a reply can no longer reach the peer: the connection was reset or failed. A peer that
// has only ended its sending (a half-close) may still read, so it does not count; nor, until this
// side next sends, does a peer that closed without a reset, which the system cannot tell from one.
bool peerUnreachable(int socketFd);

}  // namespace kestrow::sys
