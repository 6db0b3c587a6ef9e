// The route "/mkdir": creates the folder named by the body's "path" together with every missing
// folder above it (mode 0755 less the creation mask). An existing folder is success, unchanged.
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleMkdir(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
