// The request gate in front of every registered route: the cross-origin step (headers that let the
// web application read replies, and answers to preflight requests) and the pairing-token check.
#pragma once

#include <string>
#include <string_view>

#include "core/http/handler.h"

namespace kestrow {

// Sets the headers that let the web application read the reply; answers a preflight (method
// OPTIONS) with 204 and returns true, in which case the caller writes nothing more.
bool allowOriginAndAnswerPreflight(http::Reply& reply, const http::Request& request);

// True when the request carries `token`, in the Authorization header or, when that is empty, in the
// query parameter "token"; never when `token` is empty. The comparison's time depends only on the
// length.
bool carriesToken(const http::Request& request, std::string_view token);

// `handler` behind the cross-origin step and the check for `token` (401 on refusal).
http::Handler guard(http::Handler handler, std::string token);

}  // namespace kestrow
