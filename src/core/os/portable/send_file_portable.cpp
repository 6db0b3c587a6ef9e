// A file sent to a socket through a buffer, as every POSIX system can: the file read with the file
// calls, the bytes sent with sendAll. The macOS build, the portable build on Linux and the Windows
// build use it, and so does the tests' build on the file system in memory, whose files the kernel
// cannot send.
#include <algorithm>
#include <string>

#include "core/os/socket.h"
#include "core/os/sys.h"

namespace kestrow::sys {

std::expected<std::uint64_t, Error> sendFile(int socketFd, int fileFd, std::uint64_t count) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, 256 * 1024)), '\0');
  std::uint64_t sent = 0;
  while (sent < count) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, buffer.size()));
    auto n = read(fileFd, buffer.data(), step, "file");
    std::expected<void, Error> done;
    if (!n) {
      done = std::unexpected(n.error());
    } else if (*n == 0) {
      break;
    } else {
      done = sendAll(socketFd, std::string_view(buffer.data(), *n));
    }
    if (!done) {
      if (sent == 0) return std::unexpected(done.error());
      break;
    }
    sent += *n;
  }
  return sent;
}

}  // namespace kestrow::sys
