// Reading a request's JSON body into a pathBody: only as far as its first complete value, and never
// more than the body limit.
#pragma once

#include <optional>

#include "core/http/http_message.h"
#include "core/json/path_body.h"

namespace kestrow {

enum class BodyOutcome { decoded, failed, tooLarge };

struct DecodedBody {
  BodyOutcome outcome;
  pathBody body;  // all fields empty unless decoded
};

DecodedBody readPathBody(http::Request& request);

// The reply for a body whose first value did not fit the limit: 413, and the connection closes.
void replyBodyTooLarge(http::Reply& reply);

}  // namespace kestrow
