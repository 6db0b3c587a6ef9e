// macOS keeps the immutable flag among the file flags that stat reports and chflags sets; the
// owner may set the user's flag UF_IMMUTABLE.
#include <sys/stat.h>
#include <unistd.h>

#include "support/immutable.h"

namespace kestrow::testing {

bool setImmutable(const std::string& path, bool on) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  auto flags = on ? (st.st_flags | UF_IMMUTABLE) : (st.st_flags & ~static_cast<decltype(st.st_flags)>(UF_IMMUTABLE));
  return ::chflags(path.c_str(), flags) == 0;
}

}  // namespace kestrow::testing
