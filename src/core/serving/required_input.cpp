#include "core/serving/required_input.h"

#include <utility>

#include "core/serving/json_reply.h"
#include "core/serving/request_body.h"

namespace kestrow {

std::optional<std::string> requireQueryPath(const http::Request& request, http::Reply& reply) {
  const std::string& path = request.params().value("path");
  if (path.empty()) {
    writeErr(reply, 400, "path required");
    return std::nullopt;
  }
  return path;
}

std::optional<pathBody> requireBody(http::Request& request, http::Reply& reply, std::string_view refusal,
                                    bool (*complete)(const pathBody& body)) {
  DecodedBody input = readPathBody(request);
  if (input.outcome == BodyOutcome::tooLarge) {
    replyBodyTooLarge(reply);
    return std::nullopt;
  }
  if (input.outcome == BodyOutcome::failed || !complete(input.body)) {
    writeErr(reply, 400, refusal);
    return std::nullopt;
  }
  return std::move(input.body);
}

std::optional<std::string> requireBodyPath(http::Request& request, http::Reply& reply) {
  auto body = requireBody(request, reply, "path required", [](const pathBody& given) { return !given.Path.empty(); });
  if (!body) return std::nullopt;
  return std::move(body->Path);
}

}  // namespace kestrow
