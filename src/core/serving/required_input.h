// The guard that a route's required input is there, as one step for every route: the "path" of
// the query or of the JSON body, or the body's fields a route needs. Each step answers the request
// itself when the input is missing and then gives nothing, so a handler only returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_message.h"
#include "core/json/path_body.h"

namespace kestrow {

// The query's "path"; when it is empty, 400 "path required" has been sent.
std::optional<std::string> requireQueryPath(const http::Request& request, http::Reply& reply);

// The decoded body. Nothing once answered: 413 (closing the connection) for a first value past the
// body limit, 400 `refusal` for a body that could not be read or decoded, or one whose fields
// `complete` turns down.
std::optional<pathBody> requireBody(http::Request& request, http::Reply& reply, std::string_view refusal,
                                    bool (*complete)(const pathBody& body));

// The body's "path", by requireBody with the refusal "path required" for a body without one.
std::optional<std::string> requireBodyPath(http::Request& request, http::Reply& reply);

}  // namespace kestrow
