#include <cstdlib>

#include "core/paths.h"
#include "desktop/platform.h"

namespace kestrow::platform {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

std::string userConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  std::string home = homeFolder();
  if (home.empty()) return {};
  return paths::join(home, ".config");
}

}  // namespace kestrow::platform
