#include "core/base/thread_start.h"

#include <system_error>
#include <utility>

namespace kestrow {

std::optional<std::thread> startSystemThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace kestrow
