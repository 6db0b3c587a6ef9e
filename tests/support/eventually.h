// Waiting for something another process or thread does in its own time: poll until it holds, so a
// test waits no longer than the work takes and fails only when it never comes.
#pragma once

#include <chrono>
#include <functional>

namespace kestrow::testing {

// True once `condition` holds, checked every 10 ms for at most `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace kestrow::testing
