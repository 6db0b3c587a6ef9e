// Whole requests as raw bytes through the connection loop, router and gate, in process. The bytes
// arrive on one end of a socket pair; replies are left unread and thrown away with it. The table holds the
// service routes and guarded stand-ins that read the query and body but touch no file: a fuzzer
// can learn a token from comparisons, so the real file routes must never be reachable here.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/gate.h"
#include "core/http_server.h"
#include "core/json_reply.h"
#include "core/query.h"
#include "core/request_body.h"
#include "core/router.h"
#include "core/service_routes.h"

namespace {

void echoInputs(kestrow::http::Request& request, kestrow::http::Reply& reply) {
  auto decoded = kestrow::readPathBody(request);
  if (decoded.outcome == kestrow::BodyOutcome::tooLarge) {
    kestrow::replyBodyTooLarge(reply);
    return;
  }
  kestrow::writeJSON(reply, 200,
                     kestrow::json::Object()
                         .add("path", decoded.body.Path)
                         .add("from", decoded.body.From)
                         .add("q", kestrow::queryValue(request.query, "q")));
}

void streamInputs(kestrow::http::Request& request, kestrow::http::Reply& reply) {
  char buffer[4096];
  std::uint64_t total = 0;
  for (;;) {
    auto n = request.readBody(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  reply.begin(200, total % 3 == 0 ? std::optional<std::uint64_t>(total % 100) : std::nullopt);
  reply.write(std::string_view(buffer, std::min<std::uint64_t>(total, sizeof buffer)));
}

const kestrow::Router& router() {
  static const kestrow::Router table = [] {
    kestrow::agentToken = "0123456789abcdef0123456789abcdef";
    kestrow::Router routes;
    routes.add("/ping", kestrow::handlePing);
    routes.add("/pair", kestrow::handlePair);
    routes.add("/echo", kestrow::guard(echoInputs));
    routes.add("/stream", kestrow::guard(streamInputs));
    return routes;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs are small (libFuzzer's -max_len), so the whole request and every reply fit in the socket
  // buffers: the request is written and half-closed first, then served on this thread.
  if (size > 64 * 1024) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  int big = 4 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(ends[0], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(ends[0], SHUT_WR);
  kestrow::http::serveConnection(ends[1], [](kestrow::http::Request& request, kestrow::http::Reply& reply) {
    router().route(request, reply);
  });
  ::close(ends[0]);
  return 0;
}
