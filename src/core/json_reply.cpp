#include "core/json_reply.h"

#include <string>

namespace kestrow {

void writeJSON(http::Reply& reply, int status, const json::Object& value) {
  reply.setHeader("Content-Type", "application/json");
  std::string body = value.encode();
  body.push_back('\n');
  reply.send(status, body);
}

void writeErr(http::Reply& reply, int status, std::string_view message) {
  writeJSON(reply, status, json::Object().add("error", message));
}

void writeOk(http::Reply& reply) { writeJSON(reply, 200, json::Object().add("ok", true)); }

}  // namespace kestrow
