#include "desktop/login_item.h"

#include <chrono>

#include "build_config.h"
#include "core/serving/folders.h"
#include "core/base/paths.h"
#include "core/os/sys.h"
#include "desktop/executable_path.h"
#include "core/os/platform.h"
#include "desktop/run_command.h"

namespace kestrow::desktop {

Error unwritablePathError() { return plainError("executable path cannot be written to the login item"); }

std::optional<Error> installLoginItem(const LoginItemFormat& format) {
  auto executable = executablePath();
  if (!executable) return executable.error();
  auto content = format.content(*executable);
  if (!content) return content.error();
  std::string home = platform::homeFolder();
  if (home.empty()) return plainError("$HOME is not defined");

  std::string folder = format.folder(home);
  if (auto made = makeFolders(folder, 0755); !made) return made.error();
  std::string file = paths::join(folder, format.fileName);
  // An existing definition keeps its mode; a new one is made 0644.
  if (auto written = sys::rewriteFile(file, 0644, *content); !written) return written.error();

  runWaiting(format.registerCommand(file), std::chrono::seconds(config::commandWaitSeconds));
  return std::nullopt;
}

}  // namespace kestrow::desktop
