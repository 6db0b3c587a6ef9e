#include "support/small_disk.h"

namespace kestrow::testing {

std::string mountSmallDisk(const std::string&, std::uint64_t) { return "needs Linux mount namespaces"; }

void unmountSmallDisk(const std::string&) {}

}  // namespace kestrow::testing
