// Where every thread of the agent starts. A detached thread (a connection, the server, the quit,
// a reaper) starts through startDetached, which runs its body inside the fence (fence.h), so that
// no exception from it ends the process; a joinable helper through a StartThread, passed in so that
// a test can stand in one that fails (the system's limit on threads reached) on any call it
// chooses. Either answers a failure instead of throwing when no thread can be had.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/fence.h"

namespace kestrow {

// Starts `body` on a new thread; nothing when no thread could be started.
using StartThread = std::function<std::optional<std::thread>(std::function<void()> body)>;

// The system's starter.
std::optional<std::thread> startSystemThread(std::function<void()> body);

namespace detail {

// Starts `entry(argument)` on a new detached thread with `stackBytes` of stack (0: the system's
// default); 0 on success, else the system's error code.
int startDetachedEntry(std::size_t stackBytes, void* (*entry)(void*), void* argument) noexcept;

template <class Body>
struct DetachedStart {
  std::string_view what;
  Body body;

  static void* run(void* argument) noexcept {
    std::unique_ptr<DetachedStart> start(static_cast<DetachedStart*>(argument));
    fenced(start->what, start->body);
    return nullptr;
  }
};

}  // namespace detail

// Starts `body()` on a new detached thread, fenced as `what` (a text that lives as long as the
// process), with `stackBytes` of stack (0: the system's default). On failure the error says why,
// and `body` is destroyed before this returns, with whatever it owns (a connection's socket, say).
template <class Body>
[[nodiscard]] std::error_code startDetached(std::string_view what, Body body, std::size_t stackBytes = 0) {
  auto* start = new (std::nothrow) detail::DetachedStart<Body>{what, std::move(body)};
  if (start == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  if (int code = detail::startDetachedEntry(stackBytes, &detail::DetachedStart<Body>::run, start); code != 0) {
    delete start;
    return {code, std::generic_category()};
  }
  return {};
}

}  // namespace kestrow
