// Opening the agent's listener when a copy started by the service manager may find its port held
// by another copy: launchd starts the login item as soon as the job is loaded, while the copy that
// loaded it (started from a terminal) is still serving. That second copy waits for the port rather
// than ending, which launchd would answer by starting it again every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/http/http_server.h"
#include "core/os/error.h"

namespace kestrow::http {

// True when the program listening on `address`:`port` answers GET /ping within `timeoutMs` as a
// copy of this agent does: status 200 and a reply naming this program. Anything else, no answer
// included, is a foreign program.
bool heldByThisAgent(std::string_view address, std::uint16_t port, int timeoutMs);

// Opens the listener as listenOn does. When the port is taken and `startedAsLoginItem`, and the
// program holding it is a copy of this agent, waits quietly and tries again every `pause` until the
// port comes free; every other failure (a foreign program on the port, or a copy started by hand)
// is returned at once. A holder that does not answer the probe is given one more try at the port,
// since a copy that is ending stops answering before its port comes free.
std::expected<Listener, Error> listenOrWaitForOwnCopy(std::string_view address, std::uint16_t port,
                                                      bool startedAsLoginItem,
                                                      std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace kestrow::http
