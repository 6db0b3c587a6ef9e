// The HTTP/1.0 and 1.1 server: a listener on one TCP address and an accept loop that serves each
// connection on a thread of its own, the requests of one connection one after another.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "core/os/error.h"
#include "core/http_message.h"
#include "core/os/sys.h"

namespace kestrow::http {

using Handler = std::function<void(Request&, Reply&)>;

struct Listener {
  sys::Fd socket;
};

// Opens a listening TCP socket on `address` (IPv4 dotted form) and `port`.
std::expected<Listener, Error> listenOn(std::string_view address, std::uint16_t port);

// Accepts connections for ever and hands every parsed request to `handler`. Temporary accept
// failures are retried with a growing pause; returns only when the listener itself is unusable.
Error serve(Listener& listener, Handler handler);

// Serves one accepted connection until it closes; used by the accept loop and by tests.
void serveConnection(int socketFd, const Handler& handler);

}  // namespace kestrow::http
