// The bounded wait as every POSIX system can do it: waitpid without hanging, at growing intervals.
#include "core/os/posix/internal.h"
#include "core/os/process.h"

namespace kestrow::sys {

bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  return detail::pollUntilEnded(pid, deadline);
}

}  // namespace kestrow::sys
