#include "support/small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrow::testing {

std::string mountSmallDisk(const std::string& folder, std::uint64_t bytes) {
  if (::geteuid() != 0) return "mounting a file system of its own needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
  // Mounts must not spread back to the namespace the test came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  return {};
}

void unmountSmallDisk(const std::string& folder) { ::umount2(folder.c_str(), MNT_DETACH); }

}  // namespace kestrow::testing
