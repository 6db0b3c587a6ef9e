#include "core/serving/json_reply.h"

#include <string>
#include <utility>

namespace kestrow {

namespace {

// Replies up to this size are built whole and sent in one write; larger ones go out piece by
// piece, so that a long listing is never copied into a second buffer.
constexpr std::size_t wholeReplyBytes = 64 * 1024;

}  // namespace

std::string jsonReplyText(json::Object value) {
  std::string text;
  text.reserve(value.encodedSize() + 1);
  std::move(value).writePieces([&text](std::string& piece) {
    text.append(piece);
    return true;
  });
  text.push_back('\n');
  return text;
}

void writeJSONText(http::Reply& reply, int status, std::string_view text) {
  reply.setHeader("Content-Type", "application/json");
  reply.send(status, text);
}

void writeJSON(http::Reply& reply, int status, json::Object value) {
  const std::size_t size = value.encodedSize() + 1;
  if (size <= wholeReplyBytes) return writeJSONText(reply, status, jsonReplyText(std::move(value)));
  reply.setHeader("Content-Type", "application/json");
  reply.begin(status, size);
  const bool open = std::move(value).writePieces([&reply](std::string& piece) {
    const bool written = reply.write(piece);
    std::string().swap(piece);
    return written;
  });
  if (open) reply.write("\n");
}

void writeErr(http::Reply& reply, int status, std::string_view message) {
  writeJSON(reply, status, json::Object().add("error", message));
}

void writeOk(http::Reply& reply) { writeJSON(reply, 200, json::Object().add("ok", true)); }

}  // namespace kestrow
