// A file sent to a socket by the kernel under TCP_CORK: apart from the other socket calls because it
// reads a file's descriptor, so that a build whose file calls are not the system's (the tests' file
// system in memory) takes the portable twin, which reads through the file calls.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/os/posix/internal.h"
#include "core/os/socket.h"

namespace kestrow::sys {

using detail::retry;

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

}  // namespace kestrow::sys
