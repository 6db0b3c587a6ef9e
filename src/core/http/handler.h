// What the server hands each request to: a plain function from request to reply, which knows
// nothing of sockets. Routes, the gate and the router are written against this alone.
#pragma once

#include <functional>

#include "core/http/http_message.h"

namespace kestrow::http {

using Handler = std::function<void(Request&, Reply&)>;

}  // namespace kestrow::http
