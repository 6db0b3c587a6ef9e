// The open service routes: identity (/ping) and pairing (/pair).
#pragma once

#include "core/http_message.h"

namespace kestrow {

void handlePing(http::Request& request, http::Reply& reply);

// Hands the pairing token to the web application, and to no other origin.
void handlePair(http::Request& request, http::Reply& reply);

}  // namespace kestrow
