// The route "/write": stores the raw request body as the file named by the query's "path". The body
// is received whole first, so a body that breaks off touches nothing on disk; then the folders above
// are created (0755) and the file is opened (created 0644, or cut to zero keeping its mode), written
// and closed.
#pragma once

#include "core/http_message.h"

namespace kestrow {

void handleWrite(http::Request& request, http::Reply& reply);

}  // namespace kestrow
