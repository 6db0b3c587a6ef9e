// The bounded wait on Linux: a process descriptor wakes the wait the moment the child ends.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/posix/internal.h"
#include "core/os/process.h"

namespace kestrow::sys {

bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without process descriptors (kernels before 5.3) the wait polls.
  if (descriptor < 0) return detail::pollUntilEnded(pid, deadline);
  Fd process(descriptor);
  pollfd ended{process.get(), POLLIN, 0};
  int ready = detail::retry([&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  });
  if (ready < 0) return detail::pollUntilEnded(pid, deadline);
  return detail::reapIfEnded(pid);
}

}  // namespace kestrow::sys
