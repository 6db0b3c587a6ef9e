// The request gate in front of every registered route: the cross-origin step (headers that let the
// web application read replies, and answers to preflight requests) and the pairing-token check.
#pragma once

#include <string>
#include <string_view>

#include "core/http_server.h"

namespace kestrow {

// The pairing token, set once at start-up before serving begins and only read afterwards.
extern std::string agentToken;

// Sets the cross-origin headers; answers a preflight (method OPTIONS) with 204 and returns true,
// in which case the caller writes nothing more.
bool cors(http::Reply& reply, const http::Request& request);

// True when the request carries the pairing token, in the Authorization header or, when that is
// empty, in the query parameter "token". The comparison's time depends only on the length.
bool authed(const http::Request& request);

// `handler` behind the cross-origin step and the token check (401 on refusal).
http::Handler guard(http::Handler handler);

}  // namespace kestrow
