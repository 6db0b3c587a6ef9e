// Opening the agent's listener when a copy started by the service manager finds its port held:
// launchd starts the login item as soon as the job is loaded, while the copy that loaded it (started
// from a terminal) is still serving, and another program or another account's agent may hold the
// port for a long time. That copy waits for the port rather than ending, which launchd would answer
// by starting it again every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/http/http_server.h"
#include "core/os/error.h"

namespace kestrow::http {

// True when `failure`, a failure of listenOn, says that another socket holds the address.
bool portHeld(const Error& failure);

// Opens the listener as listenOn does, trying again every `pause` for as long as the port is held,
// whoever holds it; any other failure is returned at once.
std::expected<Listener, Error> listenWhenFree(std::string_view address, std::uint16_t port,
                                              std::chrono::milliseconds pause = std::chrono::seconds(2));

}  // namespace kestrow::http
