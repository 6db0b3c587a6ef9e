#include "desktop/executable_path.h"

#include "core/os/platform.h"
#include "core/os/wire_paths.h"

namespace kestrow::desktop {

std::expected<std::string, Error> absoluteStartPath(std::string_view started,
                                                    const std::expected<std::string, Error>& startDirectory) {
  if (started.empty()) return std::unexpected(plainError("cannot find executable path"));
  if (wire::isAbsolute(started)) return std::string(started);
  if (!startDirectory) return std::unexpected(startDirectory.error());
  if (started.size() > 2 && started.starts_with("./")) started.remove_prefix(2);
  return *startDirectory + "/" + std::string(started);
}

std::expected<std::string, Error> executablePath() {
  return absoluteStartPath(platform::startedProgramPath(), platform::startDirectory());
}

}  // namespace kestrow::desktop
