// The stop route: replies, then ends the process with status 0.
#pragma once

#include "core/http/http_message.h"

namespace kestrow {

void handleQuit(http::Request& request, http::Reply& reply);

}  // namespace kestrow
