// The JSON reply writers: every reply a handler writes, except raw file content and an answered
// preflight, goes out through these as one compact JSON object and a line feed.
#pragma once

#include <string>
#include <string_view>

#include "core/http/http_message.h"
#include "core/json/json.h"

namespace kestrow {

// Sets Content-Type to application/json (other headers stay) and sends `value` whole. A large
// object is passed with std::move: its pieces are then sent without being copied, each freed once
// written.
void writeJSON(http::Reply& reply, int status, json::Object value);

// What writeJSON sends for `value`, as one text: for a reply whose content never changes, built
// once and sent each time with writeJSONText.
std::string jsonReplyText(json::Object value);
// Sets Content-Type to application/json and sends `text`, made by jsonReplyText, whole.
void writeJSONText(http::Reply& reply, int status, std::string_view text);

// Sends the error object {"error": message}.
void writeErr(http::Reply& reply, int status, std::string_view message);

// Sends the ok object {"ok": true}.
void writeOk(http::Reply& reply);

}  // namespace kestrow
