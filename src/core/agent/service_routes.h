// The open service routes: identity (/ping) and pairing (/pair).
#pragma once

#include <string>

#include "core/http/handler.h"

namespace kestrow {

// Identity: program, version, system and whether the agent holds a pairing token (`paired`).
http::Handler pingRoute(bool paired);

// Hands `token` to the web application, and to no other origin.
http::Handler pairRoute(std::string token);

}  // namespace kestrow
