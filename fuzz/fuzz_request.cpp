// Whole requests as raw bytes through the connection loop, router and gate, in process, at any size
// up to past the head limit. The bytes arrive on one end of a socket pair; replies are read and
// thrown away. The table holds the
// service routes and guarded stand-ins that read the query and body but touch no file: a fuzzer
// can learn a token from comparisons, so the real file routes must never be reachable here.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <thread>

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
    const std::string token = "0123456789abcdef0123456789abcdef";
    kestrow::Router routes;
    routes.add("/ping", kestrow::pingRoute(true));
    routes.add("/pair", kestrow::pairRoute(token));
    routes.add("/echo", kestrow::guard(echoInputs, token));
    routes.add("/stream", kestrow::guard(streamInputs, token));
    return routes;
  }();
  return table;
}

// The client's side of the socket pair, on a thread of its own: it writes the whole input, half-closes,
// and reads every reply until the server closes its end, so that neither side waits on a full
// buffer whatever the sizes of the request and its replies.
void playClient(int end, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  bool writing = true;
  char sink[64 * 1024];
  for (;;) {
    pollfd wait{end, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&wait, 1, -1) < 0) continue;
    if (writing && (wait.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::send(end, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == size) {
        ::shutdown(end, SHUT_WR);
        writing = false;
      }
    }
    if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(end, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  std::thread client(playClient, ends[0], data, size);
  // The server end is closed by the connection when it is done.
  kestrow::http::serveConnection(ends[1], [](kestrow::http::Request& request, kestrow::http::Reply& reply) {
    router().route(request, reply);
  });
  client.join();
  ::close(ends[0]);
  return 0;
}
