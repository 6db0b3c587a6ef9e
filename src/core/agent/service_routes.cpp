#include "core/agent/service_routes.h"

#include "build_config.h"
#include "core/agent/gate.h"
#include "core/serving/json_reply.h"

namespace kestrow {

http::Handler pingRoute(bool paired) {
  // The identity cannot change while the agent runs, so its reply is encoded once.
  std::string identity = jsonReplyText(json::Object()
                                           .add("app", config::programId)
                                           .add("version", config::version)
                                           .add("os", config::osName)
                                           .add("arch", config::archName)
                                           .add("paired", paired));
  return [identity = std::move(identity)](http::Request& request, http::Reply& reply) {
    if (allowOriginAndAnswerPreflight(reply, request)) return;
    writeJSONText(reply, 200, identity);
  };
}

http::Handler pairRoute(std::string token) {
  return [token = std::move(token)](http::Request& request, http::Reply& reply) {
    if (allowOriginAndAnswerPreflight(reply, request)) return;
    // An absent header reads as empty, which is never the (non-empty) application origin.
    if (request.header("Origin") != config::appOrigin) {
      writeErr(reply, 403, "origin not allowed");
      return;
    }
    // Only the agent's own account gets this far: other accounts' connections, and those whose
    // account cannot be told, are closed at the accept.
    writeJSON(reply, 200, json::Object().add("token", token));
  };
}

}  // namespace kestrow
