#include "core/base/fence.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestrow {

void reportEscaped(std::string_view what, std::string_view reason) noexcept {
  // A fixed buffer: the exception may be std::bad_alloc, and the line must still go out.
  char line[512];
  std::size_t length = 0;
  auto append = [&](std::string_view part) {
    std::size_t room = sizeof line - 1 - length;
    std::size_t count = std::min(part.size(), room);
    std::memcpy(line + length, part.data(), count);
    length += count;
  };
  append(what);
  append(" stopped: ");
  append(reason);
  line[length++] = '\n';
  (void)!::write(STDERR_FILENO, line, length);
#ifdef KESTROW_ABORT_ON_ESCAPE
  // Fuzzing builds: an exception that gets this far is a fault the fuzzer must be shown.
  std::abort();
#endif
}

}  // namespace kestrow
