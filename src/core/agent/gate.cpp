#include "core/agent/gate.h"

#include "build_config.h"
#include "core/serving/json_reply.h"

namespace kestrow {

bool allowOriginAndAnswerPreflight(http::Reply& reply, const http::Request& request) {
  reply.setHeader("Access-Control-Allow-Origin", config::appOrigin);
  reply.setHeader("Vary", "Origin");
  reply.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
  reply.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  if (request.method != "OPTIONS") return false;
  if (request.header("Access-Control-Request-Private-Network") == "true") {
    reply.setHeader("Access-Control-Allow-Private-Network", "true");
  }
  reply.send(204, {});
  return true;
}

namespace {

bool sameBytesInLengthTime(std::string_view candidate, std::string_view token) {
  if (candidate.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(candidate[i] ^ token[i]);
  }
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char result = difference;
  return result == 0;
}

}  // namespace

bool carriesToken(const http::Request& request, std::string_view token) {
  std::string candidate(request.header("Authorization"));
  constexpr std::string_view bearer = "Bearer ";
  if (candidate.starts_with(bearer)) candidate.erase(0, bearer.size());
  if (candidate.empty()) candidate = request.params().value("token");
  if (candidate.empty() || token.empty()) return false;
  return sameBytesInLengthTime(candidate, token);
}

http::Handler guard(http::Handler handler, std::string token) {
  return [handler = std::move(handler), token = std::move(token)](http::Request& request, http::Reply& reply) {
    if (allowOriginAndAnswerPreflight(reply, request)) return;
    if (!carriesToken(request, token)) {
      writeErr(reply, 401, "pairing token required");
      return;
    }
    handler(request, reply);
  };
}

}  // namespace kestrow
