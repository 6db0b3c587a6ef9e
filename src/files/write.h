// The route "/write": stores the raw request body as the file named by the query's "path". The body
// is received whole first (a long one into a file on the target's volume), so a body that breaks
// off touches nothing on disk; then the folders above are created (0755) and the body is stored
// by storeBody: a new file (0644 less the creation mask) is the body's own file put in place, an
// existing file ends with its old content or its new one whole, never a mix, and keeps its
// permission bits and owner.
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleWrite(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
