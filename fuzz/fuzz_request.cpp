// Whole requests as raw bytes through the connection loop, router and gate, in process. The bytes
// arrive on one end of a socket pair; replies are read off and thrown away.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "core/gate.h"
#include "core/http_server.h"
#include "core/routes.h"

namespace {

const kestrow::Router& router() {
  static const kestrow::Router table = [] {
    kestrow::agentToken = "0123456789abcdef0123456789abcdef";
    return kestrow::buildRouteTable();
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stop route would end the fuzzer: leave requests that name it out.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("quit") != std::string_view::npos || text.find('%') != std::string_view::npos) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  std::thread drain([client = ends[0], data, size] {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    char sink[65536];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
  });
  kestrow::http::serveConnection(ends[1], [](kestrow::http::Request& request, kestrow::http::Reply& reply) {
    router().route(request, reply);
  });
  drain.join();
  return 0;
}
