// File content: "/read" streams a file's bytes with its size as Content-Length, "/hash" answers its
// SHA-256 digest. Both open the path as given, in constant memory, and refuse pipes, sockets and
// character devices, which could otherwise hold a request open or stream without end, and files
// whose content is only in the cloud, which this process may not download (content_check.h).
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleRead(http::Request& request, http::Reply& reply);
void handleHash(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
