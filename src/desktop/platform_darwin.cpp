// The platform facts of macOS.
#ifdef __APPLE__

#include <mach-o/dyld.h>

#include <cstdint>

#include "core/paths.h"
#include "desktop/platform.h"

namespace kestrow::platform {

std::string userConfigFolder() {
  std::string home = homeFolder();
  if (home.empty()) return {};
  return paths::join(paths::join(home, "Library"), "Application Support");
}

std::vector<std::string> volumeFolders() { return {"/Volumes"}; }

std::string startedProgramPath() {
  // The path the program was loaded by; the loader does not resolve links in it.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || ::_NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  return path;
}

}  // namespace kestrow::platform

#endif
