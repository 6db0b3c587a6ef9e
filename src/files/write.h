// The route "/write": stores the raw request body as the file named by the query's "path". The body
// is received whole first, so a body that breaks off touches nothing on disk; then the folders above
// are created (0755). A new file is created 0644 (less the creation mask); a long body spooled in the
// target's folder is linked into place whole, without a copy. An existing file is cut to zero and
// rewritten, keeping its identity, mode, owner and other names.
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleWrite(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
