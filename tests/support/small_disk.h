// A small file system of a test's own, to fill up without touching the machine's disks: a tmpfs
// mounted in a private mount namespace (Linux, as root). Processes the test starts afterwards share
// the namespace and so see the mount; nothing outside the test does. Linux's way is in
// small_disk_linux.cpp; other systems have none (small_disk_darwin.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace kestrow::testing {

// Mounts a file system of `bytes` on the existing folder `folder`. Empty when it did; else why it
// could not, for the test to skip with.
std::string mountSmallDisk(const std::string& folder, std::uint64_t bytes);

// Unmounts what mountSmallDisk mounted on `folder`.
void unmountSmallDisk(const std::string& folder);

}  // namespace kestrow::testing
