// Whole requests as raw bytes through the connection loop, router and gate, in process, at any size
// up to past the head limit. The bytes arrive through the tests' in-process server (a socket pair);
// replies are read and thrown away. The table holds the
// service routes and guarded stand-ins that read the query and body but touch no file: a fuzzer
// can learn a token from comparisons, so the real file routes must never be reachable here.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/gate.h"
#include "core/http/http_server.h"
#include "core/serving/json_reply.h"
#include "core/serving/request_body.h"
#include "core/http/router.h"
#include "core/agent/service_routes.h"
#include "support/http_harness.h"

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
                         .add("q", request.params().value("q")));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrow::testing::InProcessServer server([](kestrow::http::Request& request, kestrow::http::Reply& reply) {
    router().route(request, reply);
  });
  // The client writes the whole input while taking in replies, half-closes, and reads until the
  // server closes its end, so that neither side waits on a full buffer whatever the sizes.
  auto client = server.connect();
  client.sendRaw(std::string_view(reinterpret_cast<const char*>(data), size));
  client.finishSending();
  client.readAvailable(10000);
  return 0;
}
