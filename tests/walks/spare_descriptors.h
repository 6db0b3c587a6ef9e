// Runs test work with only a few file descriptors to spare, as a process near its open-file limit
// would, and puts the limit back afterwards.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrow::testing {

// Calls `work()` with the soft limit on open files set `spare` above the descriptors in use.
template <class Work>
auto withSpareDescriptors(int spare, Work&& work) {
  rlimit saved;
  if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) throw std::runtime_error("getrlimit");
  int probe = ::dup(0);  // the lowest free descriptor tells roughly how many are in use
  if (probe < 0) throw std::runtime_error("dup");
  ::close(probe);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe + spare);
  if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) throw std::runtime_error("setrlimit");
  struct Restore {
    const rlimit& saved;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  } restore{saved};
  return work();
}

}  // namespace kestrow::testing
