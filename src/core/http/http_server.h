// The HTTP/1.0 and 1.1 server: a listener on one TCP address and an accept loop that serves each
// connection on a thread of its own, the requests of one connection one after another.
//
// What a connection costs:
// - a thread whose stack is 1 MiB of address space, of which only the pages used are resident;
// - an input buffer of 4 KiB, grown while a request needs more (a head up to the 1 MiB head limit,
//   body reads of 256 KiB, a chunk-size line up to 4 KiB, trailers up to the head limit) and cut
//   back, once the request is done, to 64 KiB at most plus the bytes of the next request already
//   received;
// - the text of one request's head with its field list, and the text of one reply's head and
//   unsent body, each kept between requests for the next one only up to a few KiB: a large head
//   or a streamed reply gives its room back once done.
// An idle connection after any request so holds a few KiB to 64 KiB besides its stack's pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "build_config.h"
#include "core/os/error.h"
#include "core/http/handler.h"
#include "core/http/http_message.h"
#include "core/os/sys.h"

namespace kestrow::http {

struct Listener {
  sys::Fd socket;
  std::string address;  // as given to listenOn, for failure texts
};

// Opens a listening TCP socket on `address` (IPv4 dotted form) and `port`.
std::expected<Listener, Error> listenOn(std::string_view address, std::uint16_t port);

// Accepts connections for ever and hands every parsed request to `handler`. A connection from
// another account on this computer, or from a client whose account the system cannot tell, is
// closed unanswered, before anything is read: the token protects the routes, but any local program
// can claim the application's origin and so ask for the token. Temporary accept
// failures are retried with a growing pause; returns only when the listener itself is unusable.
Error serve(Listener& listener, Handler handler);

// Serves one accepted connection until it closes; used by the accept loop and by tests.
// `headTime` bounds the wait for each request's head (tests lower it to see it act without waiting
// the agent's own).
void serveConnection(int socketFd, const Handler& handler,
                     std::chrono::milliseconds headTime = std::chrono::seconds(config::headerTimeoutSeconds));

}  // namespace kestrow::http
