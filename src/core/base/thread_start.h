// How the agent starts a helper thread: through a starter that a caller passes in, so that a test
// can stand in one that fails (the system's limit on threads reached) on any call it chooses. The
// system's own starter answers nothing instead of throwing when no thread can be had.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace kestrow {

// Starts `body` on a new thread; nothing when no thread could be started.
using StartThread = std::function<std::optional<std::thread>(std::function<void()> body)>;

// The system's starter.
std::optional<std::thread> startSystemThread(std::function<void()> body);

}  // namespace kestrow
