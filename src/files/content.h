// File content: "/read" streams a file's bytes with its size as Content-Length, "/hash" answers its
// SHA-256 digest. Both open the path as given, in constant memory, and refuse pipes, sockets and
// character devices, which could otherwise hold a request open or stream without end.
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleRead(http::Request& request, http::Reply& reply);
void handleHash(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
