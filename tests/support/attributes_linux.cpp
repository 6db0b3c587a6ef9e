// Linux's extended-attribute calls, for support/attributes.h.
#include <sys/xattr.h>

#include "support/attributes.h"

namespace kestrow::testing {

bool setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> attribute(const std::string& path, const std::string& name) {
  char buffer[4096];
  auto size = ::getxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
  if (size < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(size));
}

}  // namespace kestrow::testing
